// The start-up sequence up to the start of the launcher: where the launcher lives, which
// site it serves, which link it got, and the hand-over to the installed copy. Main thread,
// once per process; every failure is shown with os::alert and ends the sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/paths.hpp"
#include "os/home_lock.hpp"
#include "release/trailer.hpp"

namespace morvane {

// What the first steps found; the installation step and the start of the launcher go on
// from it.
struct Startup {
  paths locations;                // the home and the three places in it
  std::string exePath;            // the running executable
  std::string file;               // its whole contents, trailer included, read once
  size_t exeSize = 0;             // the bare executable is the first exeSize bytes of file
  LauncherConfig config;          // from the trailer
  std::string key;                // config.Key decoded (DER); empty: releases unsigned
  std::vector<std::string> args;  // the command line after the program name, unchanged
  std::string link;               // the chosen "morvane://" argument, or empty

  std::string_view exe() const { return std::string_view(file).substr(0, exeSize); }
};

// Start-up steps 1 to 8 (docs/architecture.md): the locations, the home folder, the log
// (left open; the caller closes it), the launcher's own file and its site settings, the
// link, and the start line.
// Nothing when the sequence must end; the user has then been told why.
std::optional<Startup> beginStartup(std::vector<std::string> args);

// Start-up steps 10 to 12: install the running copy; when it was not the installed one,
// start the installed copy and report false; otherwise remove the previous build and report
// true, the launcher starts here. `home` is the home's lock: released before the installed
// copy starts, so that copy can take it, and before a failure is shown, so that a box
// waiting for a click does not keep the home from the next launcher.
bool installStep(const Startup& s, os::HomeLock& home);

}  // namespace morvane
