// Small disks for tests of what happens when room runs out: tmpfs folders mounted in a
// private mount namespace of a child process (test::inChild), so nothing outside the child
// sees them and no privilege is needed where user namespaces are allowed.
#pragma once

#include <string>

namespace morvane::test {

// Enters a private mount namespace, through a user namespace of its own when the process
// is not privileged. Child processes only. False when the system allows neither.
bool enterPrivateMounts();

// Mounts a tmpfs at `path` (made with its parents when missing) with `options`, such as
// "size=1m" or "size=8m,nr_inodes=64". False when the mount is refused.
bool mountTmpfs(const std::string& path, const std::string& options);

}  // namespace morvane::test
