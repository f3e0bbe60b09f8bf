// Where the launcher lives: its home folder and the three places inside it.
#pragma once

#include <string>

#include "base/error.hpp"

namespace morvane {

struct paths {
  std::string Root;      // the home folder
  std::string Launcher;  // the installed launcher executable
  std::string Game;      // the game folder, the updater's target
  std::string Log;       // the log file

  bool operator==(const paths&) const = default;
};

// The home folder is MORVANE_LAUNCHER_HOME when it is set, made absolute against the
// current folder; otherwise the user's data folder joined with "Morvane". Reads the
// environment, touches no file.
// Error: the user's data folder is unknown ("HOME is not set" / "LOCALAPPDATA is not set").
Result<paths> defaultPaths();

// Makes a relative MORVANE_LAUNCHER_HOME absolute in this process's environment, so that
// a copy started later from another working folder finds the same home. Call once at
// start-up, before any other task runs.
void pinHome();

// The record for a known home folder: `root` unchanged, the rest joined onto it.
paths pathsUnder(const std::string& root);

}  // namespace morvane
