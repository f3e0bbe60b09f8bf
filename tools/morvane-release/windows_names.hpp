// Release paths that Windows players cannot hold as the publisher sees them. The launcher
// still installs them (it reaches game files past Windows' name rules), but the game and
// every other Windows program would stumble over them, so publish names them as warnings.
#pragma once

#include <string>
#include <vector>

namespace morvane::tool {

// One line per problem, in the order of `paths`: an element that Windows reserves for a
// device ("con", "nul.txt", "COM1"…), one that ends in a dot or a blank, one holding a
// character Windows refuses in names, and two folders that differ only in letter case
// (Windows makes them one folder; two such files break the release rule instead).
std::vector<std::string> windowsNameWarnings(const std::vector<std::string>& paths);

}  // namespace morvane::tool
