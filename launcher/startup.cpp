#include "launcher/startup.hpp"

#include "launcher/install.hpp"
#include "launcher/launcher_file.hpp"
#include "launcher/link.hpp"
#include "launcher/log.hpp"
#include "launcher/messages.hpp"
#include "launcher/version.hpp"
#include "os/os.hpp"
#include "release/site.hpp"

namespace morvane {

std::optional<Startup> beginStartup(std::vector<std::string> args) {
  pinHome();
  auto where = defaultPaths();
  if (!where) {
    os::alert(where.error().message());
    return std::nullopt;
  }
  // A home that cannot be made is reported by the installation step, with its reason.
  (void)os::makeDirs(where->Root, 0755);
  // Without the file the log stays on standard error.
  (void)openLog(where->Log);

  Startup s;
  s.locations = std::move(*where);
  auto exePath = os::executablePath();
  if (!exePath) {
    os::alert(exePath.error().message());
    return std::nullopt;
  }
  s.exePath = std::move(*exePath);
  auto file = os::readFile(s.exePath);
  if (!file) {
    os::alert(file.error().message());
    return std::nullopt;
  }
  s.file = std::move(*file);
  auto split = SplitConfig(s.file);
  if (!split) {
    os::alert(launcher_messages::noSiteSettings().text);
    return std::nullopt;
  }
  s.exeSize = split->exe.size();
  s.config = std::move(split->config);
  // An address no request could be made to is as useless as none: say so now, not after
  // the window has opened and the first request failed.
  if (!checkSiteUrl(s.config.Site)) {
    os::alert(launcher_messages::noSiteSettings().text);
    return std::nullopt;
  }
  if (!s.config.Key.empty()) {
    // SplitConfig has refused a key that does not read; a launcher must never fall back
    // to unsigned releases all the same.
    auto key = releaseKey(s.config.Key);
    if (!key) {
      os::alert(launcher_messages::noSiteSettings().text);
      return std::nullopt;
    }
    s.key = std::move(*key);
  }
  s.args = std::move(args);
  s.link = chooseLink(s.args);

  logLine("launcher " + std::string(launcherVersion) + ", site " + s.config.Site + ", link given " +
          (s.link.empty() ? "false" : "true"));
  return s;
}

bool installStep(const Startup& s, os::HomeLock& home) {
  const InstallOutcome installed = install(s.locations, s.exePath, s.file);
  if (!installed.status) {
    home.release();
    os::alert(launcher_messages::installFailed(installed.status.error().message()).text);
    return false;
  }
  if (installed.restart) {
    // Should another launcher take the home in between, the installed copy hands its link
    // over to that one.
    home.release();
    auto started = relaunch(s.locations.Launcher, s.args);
    if (!started) os::alert(started.error().message());
    return false;
  }
  // Usually there is none; one still in use goes at a later start.
  (void)os::removeFile(oldLauncherPath(s.locations.Launcher));
  return true;
}

}  // namespace morvane
