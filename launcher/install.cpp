#include "launcher/install.hpp"

#include "launcher/launcher_file.hpp"
#include "os/os.hpp"

namespace morvane {

InstallOutcome install(const paths& p, const std::string& exePath, std::string_view file) {
  InstallOutcome outcome;
  auto made = os::makeDirs(p.Root, 0755);
  if (!made) {
    outcome.status = made;
    return outcome;
  }
  if (!samePath(exePath, p.Launcher)) {
    // An installed copy that already is this build stays: a launcher started together with
    // this one may have put it there and started it, and a copy whose file is swapped
    // while it starts cannot read itself.
    auto current = os::readFile(p.Launcher);
    if (!current || *current != file) {
      auto placed = replaceLauncher(p.Launcher, file);
      if (!placed) {
        outcome.status = placed;
        return outcome;
      }
    }
    outcome.restart = true;
  }
  outcome.status = registerProtocol(p.Launcher);
  return outcome;
}

bool samePath(std::string_view a, std::string_view b) { return os::sameFile(a, b); }

Status registerProtocol(const std::string& launcherPath) {
  if (!os::getEnv("MORVANE_LAUNCHER_HOME").empty()) return {};
  // The handler is started from wherever the desktop likes, so it gets the full path.
  const std::string full = os::absolutePath(launcherPath);
  return os::registerUrlHandler(full.empty() ? launcherPath : full);
}

Status relaunch(const std::string& program, const std::vector<std::string>& args) {
  return os::startProcess(program, args, os::parentPath(program));
}

}  // namespace morvane
