// The installed launcher's siblings: the ".new" file a replacement is written to and the
// ".old" file the replaced build is moved aside to. Installation and self-update both
// replace the launcher through them, never writing over the installed file in place.
#pragma once

#include <string>
#include <string_view>

#include "release/error.hpp"

namespace morvane {

inline std::string newLauncherPath(const std::string& launcher) { return launcher + ".new"; }
inline std::string oldLauncherPath(const std::string& launcher) { return launcher + ".old"; }

// Writes `bytes` to the ".new" file (mode 0755), then removes the ".old" file, whose
// removal may fail unnoticed. A leftover ".new" is replaced rather than truncated, so that
// it cannot pass on a mode without the execute bits.
Status stageLauncher(const std::string& launcher, std::string_view bytes);

}  // namespace morvane
