// inspect: which site (and release key) a launcher file is stamped with.
#pragma once

#include <string>

#include "base/error.hpp"
#include "release/trailer.hpp"

namespace morvane::tool {

// The settings in the file's configuration trailer, or SplitConfig's error.
Result<LauncherConfig> inspect(const std::string& path);

}  // namespace morvane::tool
