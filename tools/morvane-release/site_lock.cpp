/*
 * Guards a site folder with an flock on a file that is created on first use; the lock ends when
 * the descriptor closes, so the SiteLock must outlive the work it covers.
 */
#include "tools/morvane-release/site_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/quote.hpp"
#include "os/os.hpp"

namespace morvane::tool {

Result<SiteLock> SiteLock::take(std::string_view site) {
  const std::string dir = os::joinPath(site, ".morvane");
  auto made = os::makeDirs(dir);
  if (!made) return fail(std::move(made.error()));
  const std::string path = os::joinPath(dir, "lock");
  // O_CLOEXEC keeps a program started meanwhile, such as upload's rsync, from inheriting the
  // descriptor and holding the lock past this run.
  os::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return fail(errnoError(errno, "open", path));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      return fail(makeError(errc::invalid_argument,
                            "another publish or prune is working on the site " + quoted(site)));
    }
    return fail(errnoError(err, "lock", path));
  }
  return SiteLock(std::move(fd));
}

}  // namespace morvane::tool
