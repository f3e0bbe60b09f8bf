// The launcher's build: the first seven hex digits of the source revision it was built
// from, or "dev" outside a git checkout. Shown in the start line of the log.
#pragma once

#include <string_view>

namespace morvane {

inline constexpr std::string_view launcherVersion = MORVANE_VERSION;

}  // namespace morvane
