// Writes that survive a crash or a power cut on Linux: fsync before a rename makes the
// new name point at bytes that are on the disk, and the folder's fsync keeps the rename.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/linux/fd.hpp"
#include "os/os.hpp"

namespace morvane::os {
namespace {

Status syncPath(const std::string& path, int flags) {
  const Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.valid()) return fail(errnoError(errno, "open", path));
  if (::fsync(fd.get()) != 0) return fail(errnoError(errno, "fsync", path));
  return {};
}

Status writeFresh(const std::string& path, std::string_view data, int mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(mode)));
  if (!fd.valid()) return fail(errnoError(errno, "open", path));
  while (!data.empty()) {
    const ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError(errno, "write", path));
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail(errnoError(errno, "fsync", path));
  // A close can still report a write that did not reach the disk.
  if (::close(fd.release()) != 0) return fail(errnoError(errno, "close", path));
  return {};
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view data, int mode) {
  const std::string dir = parentPath(path);
  const std::string temp = temporarySibling(path);
  // A leftover of a killed run of this same process id.
  ::unlink(temp.c_str());
  if (auto written = writeFresh(temp, data, mode); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (auto moved = moveReplace(temp, path); !moved) {
    ::unlink(temp.c_str());
    return moved;
  }
  // The rename itself lives in the folder; without this a crash could undo it.
  return syncPath(dir, O_RDONLY | O_DIRECTORY);
}

Status syncFiles(const std::string& root, const std::vector<std::string>& /*paths*/) {
  // One flush of the file system is far cheaper than an fsync per file when a release
  // brings thousands of small files.
  const Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(errnoError(errno, "open", root));
  if (::syncfs(fd.get()) != 0) return fail(errnoError(errno, "syncfs", root));
  return {};
}

Status swapIn(const std::string& fresh, const std::string& target, const std::string& old) {
  if (::unlink(old.c_str()) != 0 && errno != ENOENT) return fail(errnoError(errno, "remove", old));
  if (::link(target.c_str(), old.c_str()) != 0 && errno != ENOENT) {
    return fail(errnoError(errno, "link " + target, old));
  }
  if (auto in = moveReplace(fresh, target); !in) return in;
  return syncPath(parentPath(target), O_RDONLY | O_DIRECTORY);
}

Result<int64_t> freeSpace(const std::string& path) {
  struct statvfs fs{};
  if (::statvfs(path.c_str(), &fs) != 0) return fail(errnoError(errno, "statvfs", path));
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

}  // namespace morvane::os
