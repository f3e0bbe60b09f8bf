// The site settings carried at the end of the launcher's own file:
//   bare executable | JSON of LauncherConfig (n bytes) | n as u64 little-endian | "MORVANE1"
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "release/error.hpp"

namespace morvane {

struct LauncherConfig {
  std::string Site;  // "site": the site's HTTPS base address, no trailing slash

  bool operator==(const LauncherConfig&) const = default;
};

inline constexpr std::string_view configMagic = "MORVANE1";

// The compact JSON text of `config` ({"site":"..."}).
Result<std::string> encodeConfig(const LauncherConfig& config);

// `exe` with the trailer for `config` appended, built in one allocation.
Result<std::string> AppendConfig(std::string_view exe, const LauncherConfig& config);

struct SplitResult {
  std::string_view exe;   // on success a leading part of the input, never a copy
  LauncherConfig config;  // as far as it could be read
};

// Splits a whole launcher file. On error the input stays whole in the caller's hands.
// Errors: errc::no_trailer, errc::damaged_trailer, or the JSON reader's own error.
Result<SplitResult> SplitConfig(std::string_view file);

}  // namespace morvane
