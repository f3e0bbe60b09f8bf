// The installed launcher's siblings: the ".new" file a replacement is written to and the
// ".old" file the replaced build is moved aside to. Installation and self-update both
// replace the launcher through them, never writing over the installed file in place.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane {

inline std::string newLauncherPath(const std::string& launcher) { return launcher + ".new"; }
inline std::string oldLauncherPath(const std::string& launcher) { return launcher + ".old"; }

// Makes `bytes` the installed launcher: they are written whole and flushed to the ".new"
// file (mode 0755), then swapped in, the replaced build kept as ".old" (it may be the image
// of a launcher that runs right now). At every moment the installed path holds a whole
// build that starts: on Linux the swap is one rename; on Windows, where a running
// executable can only be renamed, a failed second rename puts the old build back.
Status replaceLauncher(const std::string& launcher, std::string_view bytes);

}  // namespace morvane
