#include "launcher/launcher_file.hpp"

#include "os/os.hpp"

namespace morvane {

Status replaceLauncher(const std::string& launcher, std::string_view bytes) {
  const std::string fresh = newLauncherPath(launcher);
  // A leftover ".new" of an interrupted run is replaced whole, never truncated in place,
  // so that it cannot pass on a mode without the execute bits.
  auto staged = os::replaceFile(fresh, bytes, 0755);
  if (!staged) return staged;
  return os::swapIn(fresh, launcher, oldLauncherPath(launcher));
}

}  // namespace morvane
