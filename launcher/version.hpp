// The launcher's build: the first seven hex digits of the source revision it was built
// from, or "dev" outside a git checkout. Shown in the start line of the log.
#pragma once

#include <string_view>

#include "generated/build_version.hpp"

namespace morvane {

inline constexpr std::string_view launcherVersion = buildVersion;

}  // namespace morvane
