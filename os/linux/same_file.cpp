// File identity on Linux: the inode when both files exist, otherwise the path with its
// symbolic links resolved as far as it exists. The running executable comes resolved
// from /proc/self/exe, while a home may be reached through a link, so text alone would
// call the installed copy a stranger.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "os/os.hpp"

namespace morvane::os {
namespace {

// `path` made absolute, with the longest prefix that exists resolved by realpath and
// the rest kept as it is.
std::string resolvedPath(std::string_view path) {
  std::string full = absolutePath(path);
  if (full.empty()) return full;
  std::string head = full;
  std::string tail;
  for (;;) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(head.c_str(), nullptr), &std::free);
    if (real) return tail.empty() ? std::string(real.get()) : joinPath(real.get(), tail);
    if (head == "/") return full;
    const size_t slash = head.find_last_of('/');
    const std::string last = head.substr(slash + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    head = slash == 0 ? std::string("/") : head.substr(0, slash);
  }
}

}  // namespace

bool sameFile(std::string_view a, std::string_view b) {
  const std::string left(a);
  const std::string right(b);
  if (left.find('\0') != std::string::npos || right.find('\0') != std::string::npos) {
    return false;
  }
  struct stat sa{};
  struct stat sb{};
  if (::stat(left.empty() ? "." : left.c_str(), &sa) == 0 &&
      ::stat(right.empty() ? "." : right.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return resolvedPath(a) == resolvedPath(b);
}

}  // namespace morvane::os
