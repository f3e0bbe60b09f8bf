// A file opened for appending: the log, which several launcher processes may share.
#include <fcntl.h>

#include <cerrno>

#include "os/os.hpp"

namespace morvane::os {

Result<File> File::openAppend(const std::string& path, int mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return fail(errnoError(errno, "open", path));
  return File(fd, path);
}

}  // namespace morvane::os
