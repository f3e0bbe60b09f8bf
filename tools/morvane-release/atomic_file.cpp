/*
 * Replaces a file by flushing a temporary sibling before renaming it over the target, so that a
 * crash cannot leave the name on unwritten bytes, and flushes whole file systems on request.
 */
#include "tools/morvane-release/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/os.hpp"

namespace morvane::tool {
namespace {

Status syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, "open", path));
  const int synced = ::fsync(fd);
  // Saved first, since close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (synced != 0) return fail(errnoError(err, "fsync", path));
  return {};
}

}  // namespace

// An error from the final folder flush arrives after the rename, when the target already holds the
// new content.
Status replaceFile(const std::string& path, std::string_view data, int mode) {
  const std::string dir = os::parentPath(path);
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name; for "site/a.json" and
  // process 42 the sibling is "site/.a.json.tmp-42".
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::string temp = os::joinPath(dir, "." + name + ".tmp-" + std::to_string(::getpid()));
  const auto cleanup = [&](Error error) {
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  // A leftover of an interrupted run would keep its old mode through the truncation.
  ::unlink(temp.c_str());
  auto written = os::writeFile(temp, data, mode);
  if (!written) return cleanup(written.error());
  auto synced = syncPath(temp, O_RDONLY);
  if (!synced) return cleanup(synced.error());
  auto moved = os::moveReplace(temp, path);
  if (!moved) return cleanup(moved.error());
  // The rename itself lives in the folder; without this a crash could undo it.
  return syncPath(dir, O_RDONLY | O_DIRECTORY);
}

Status syncFileSystem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, "open", path));
  const int synced = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return fail(errnoError(err, "syncfs", path));
  return {};
}

}  // namespace morvane::tool
