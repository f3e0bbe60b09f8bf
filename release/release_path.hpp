// The rules every release path and digest must pass before anything maps them onto the
// disk, and the names in the game folder that belong to the launcher.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The launcher's own names in the game folder: the installed-state file at its top and
// the folder the downloads arrive in.
inline constexpr std::string_view stateFileName = ".morvane-install.json";
inline constexpr std::string_view downloadDirName = ".download";

// Whether `path` is an acceptable release path: non-empty, no "\" or ":", not absolute,
// every slash-separated element non-empty and neither "." nor "..", no control character
// (U+0000 to U+001F, U+007F), and not one of the launcher's own names (".download" as the
// first element, ".morvane-install.json" as the whole path; letter case ignored, as the
// Windows file system ignores it).
bool ValidPath(std::string_view path) noexcept;
// Whether `digest` is exactly 64 characters of [0-9a-f].
bool ValidHash(std::string_view digest) noexcept;

// The lexical cleaning of a slash-separated path (runs of "/" collapsed, "." dropped,
// "x/.." dropped, leading ".." kept, trailing "/" dropped, "" -> ".").
std::string cleanSlashPath(std::string_view path);

}  // namespace morvane
