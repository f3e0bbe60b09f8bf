#include "os/home_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace morvane::os {

Result<HomeLock> HomeLock::take(const std::string& path) {
  // O_CLOEXEC: a flock belongs to the open file, so a child that inherited the descriptor
  // would hold the home for as long as it runs.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(errnoError(errno, "open", path));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return fail(makeError(errc::home_busy, "lock " + path + ": busy"));
    return fail(errnoError(err, "lock", path));
  }
  return HomeLock(fd);
}

void HomeLock::release() noexcept {
  if (handle_ == -1) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace morvane::os
