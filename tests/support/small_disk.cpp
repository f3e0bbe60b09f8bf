/*
 * Gives a child process its own view of the mounts and puts tmpfs folders into it;
 * enterPrivateMounts has to succeed first, or mountTmpfs would act on the namespace the process
 * still shares.
 */
#include "tests/support/small_disk.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "os/os.hpp"

namespace morvane::test {

bool enterPrivateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Read before unshare: inside a new user namespace without a mapping, getuid and getgid return
    // the overflow ids.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    (void)os::writeFile("/proc/self/setgroups", "deny", 0644);
    (void)os::writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1", 0644);
    (void)os::writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1", 0644);
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs(const std::string& path, const std::string& options) {
  if (!os::makeDirs(path)) return false;
  return ::mount("morvane-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace morvane::test
