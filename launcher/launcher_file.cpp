#include "launcher/launcher_file.hpp"

#include "os/os.hpp"

namespace morvane {

Status stageLauncher(const std::string& launcher, std::string_view bytes) {
  const std::string fresh = newLauncherPath(launcher);
  (void)os::removeFile(fresh);
  auto written = os::writeFile(fresh, bytes, 0755);
  if (!written) return written;
  (void)os::removeFile(oldLauncherPath(launcher));
  return {};
}

}  // namespace morvane
