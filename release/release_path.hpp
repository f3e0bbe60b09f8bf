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

// Whether `element`, one element of a path in the game folder, is one of the launcher's
// own names there: the state file, the download folder, or a temporary form of the state
// file (".morvane-install.json.tmp-…", "..morvane-install.json.tmp-…"); letter case
// ignored, as the Windows file system ignores it.
bool launcherOwnName(std::string_view element) noexcept;

// Whether `path` is an acceptable release path: non-empty, no "\" or ":", not absolute,
// every slash-separated element non-empty and neither "." nor "..", no control character
// (see base/control_characters.hpp), and no element one of the launcher's own names.
bool ValidPath(std::string_view path) noexcept;
// Whether `digest` is exactly 64 characters of [0-9a-f].
bool ValidHash(std::string_view digest) noexcept;

// The lexical cleaning of a slash-separated path (runs of "/" collapsed, "." dropped,
// "x/.." dropped, leading ".." kept, trailing "/" dropped, "" -> ".").
std::string cleanSlashPath(std::string_view path);

}  // namespace morvane
