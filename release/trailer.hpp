// The site settings carried at the end of the launcher's own file:
//   bare executable | JSON of LauncherConfig (n bytes) | n as u64 little-endian | "MORVANE1"
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace morvane {

struct LauncherConfig {
  std::string Site;  // "site": the site's HTTPS base address, no trailing slash
  // "key": the studio's release key, padded base64 of a P-256 public key's DER
  // SubjectPublicKeyInfo; empty for a launcher that takes releases unsigned. Left out of
  // the JSON text when empty, so a keyless trailer is byte for byte what it always was.
  std::string Key{};
  // "channel": the release channel this launcher asks for (?channel=NAME), for testers;
  // empty for the default release. Left out of the JSON text when empty, like the key.
  std::string Channel{};

  bool operator==(const LauncherConfig&) const = default;
};

inline constexpr std::string_view configMagic = "MORVANE1";

// The compact JSON text of `config`: {"site":"..."}, then "key" and "channel" when set.
Result<std::string> encodeConfig(const LauncherConfig& config);

// `exe` with the trailer for `config` appended, built in one allocation.
Result<std::string> AppendConfig(std::string_view exe, const LauncherConfig& config);

struct SplitResult {
  std::string_view exe;   // on success a leading part of the input, never a copy
  LauncherConfig config;  // as far as it could be read
};

// The DER bytes of the release key in `key`; errc::bad_key unless it is padded base64 of a
// P-256 public key.
Result<std::string> releaseKey(std::string_view key);

// Splits a whole launcher file. On error the input stays whole in the caller's hands.
// Errors: errc::no_trailer, errc::damaged_trailer (also for a "key" that releaseKey
// refuses), or the JSON reader's own error.
Result<SplitResult> SplitConfig(std::string_view file);

}  // namespace morvane
