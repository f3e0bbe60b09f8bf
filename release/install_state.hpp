// The install record ".morvane-install.json": what the last completed apply installed, so
// that a plan can trust a file from its status alone. Its record types and its exact bytes;
// reading and writing it for a game folder are the Updater's (readState, writeState).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "os/os.hpp"
#include "release/manifest.hpp"

namespace morvane {

// What the installed-state file records for one file.
struct installedFile {
  int64_t Size = 0;         // "size"
  std::string SHA256;       // "sha256"
  os::TimePoint ModTime{};  // "modTime", as the file system reported it

  bool operator==(const installedFile&) const = default;
};

// The installed-state file ".morvane-install.json".
struct installed {
  std::string Version;                         // "version"
  std::map<std::string, installedFile> Files;  // "files", sorted by the bytes of the path

  bool operator==(const installed&) const = default;
};

// The exact bytes of the state file for `state` (two-blank indent, times in local zone).
Result<std::string> encodeState(const installed& state);
// Lenient reading; never fails: malformed text gives the empty state.
installed decodeState(std::string_view text);

// Whether `state` records exactly `manifest`'s release: its version, and every file it
// lists with the same size and digest, nothing more and nothing less. A record that does
// not (missing, damaged, of another version, or still naming files the release dropped)
// is mended by an Apply with the empty plan.
bool describes(const installed& state, const morvane::Manifest& manifest);

}  // namespace morvane
