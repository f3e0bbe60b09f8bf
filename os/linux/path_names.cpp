// How Linux names files: "/" separates, names are case-sensitive.
#include <unistd.h>

#include <string>

#include "os/os.hpp"

namespace morvane::os {

char pathSeparator() noexcept { return '/'; }

std::string absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return cleanPath(path);
  std::string cwd(4096, '\0');
  // ERANGE means the buffer is too small: 4096 grows to 8192 and so on. Other failures give an
  // empty string.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return joinPath(cwd, path);
}

// Compares text without resolving links, so a link and its target differ.
bool samePathText(std::string_view a, std::string_view b) {
  return cleanPath(absolutePath(a)) == cleanPath(absolutePath(b));
}

}  // namespace morvane::os
