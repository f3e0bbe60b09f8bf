// Self-installation: the running launcher puts itself at the installed path in its home
// folder, maps "morvane://" links to that file, and hands over to the installed copy.
// Main thread, during the start-up sequence; relaunch also on the run's task.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "launcher/paths.hpp"

namespace morvane {

// What install did. The status is tested first: an error always wins over the flag.
struct InstallOutcome {
  bool restart = false;  // a copy was just put in place: start it and end this process
  Status status;
};

// Makes sure that Root exists, that Launcher holds `file` (the running launcher's whole
// contents, trailer included) and that the URL protocol points at Launcher. Copies only
// when `exePath` is not Launcher: through Launcher.new, moving a previous build aside to
// Launcher.old, never writing over Launcher in place. Errors come back as the file system
// or the protocol registration gave them.
InstallOutcome install(const paths& p, const std::string& exePath, std::string_view file);

// Whether two paths name the same file, however each is spelled: through a symbolic link,
// with "." and ".." elements, relative to the current folder, or (Windows) in another
// letter case. Decides whether the launcher runs from its installed copy.
bool samePath(std::string_view a, std::string_view b);

// Maps "morvane://" links to `launcherPath` for the current user; does nothing when
// MORVANE_LAUNCHER_HOME is set, so that a private home never takes over the user's links.
Status registerProtocol(const std::string& launcherPath);

// Starts `program` with `args` after its own name, unchanged and in order, in the folder
// that holds it; does not wait for it.
Status relaunch(const std::string& program, const std::vector<std::string>& args);

}  // namespace morvane
