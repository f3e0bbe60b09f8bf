#include "launcher/paths.hpp"

#include "os/os.hpp"

namespace morvane {

paths pathsUnder(const std::string& root) {
  paths p;
  p.Root = root;
  p.Launcher = os::joinPath(root, std::string("MorvaneLauncher") += os::executableSuffix());
  p.Game = os::joinPath(root, "Game");
  p.Log = os::joinPath(root, "launcher.log");
  return p;
}

Result<paths> defaultPaths() {
  const std::string home = os::getEnv("MORVANE_LAUNCHER_HOME");
  if (!home.empty()) return pathsUnder(os::absolutePath(home));
  auto dataDir = os::userDataDir();
  if (!dataDir) return fail(dataDir.error());
  return pathsUnder(os::joinPath(*dataDir, "Morvane"));
}

void pinHome() {
  const std::string home = os::getEnv("MORVANE_LAUNCHER_HOME");
  if (home.empty()) return;
  const std::string absolute = os::absolutePath(home);
  // Unpinned, a copy started from another folder reads the relative home from there: the
  // paths this process resolved stay right either way, and there is no log open yet.
  if (!absolute.empty() && absolute != home) (void)os::setEnv("MORVANE_LAUNCHER_HOME", absolute);
}

}  // namespace morvane
