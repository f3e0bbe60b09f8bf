// inspect: which site a launcher file is stamped with.
#pragma once

#include <string>

#include "release/error.hpp"

namespace morvane::tool {

// The site address in the file's configuration trailer, or SplitConfig's error.
Result<std::string> inspect(const std::string& path);

}  // namespace morvane::tool
