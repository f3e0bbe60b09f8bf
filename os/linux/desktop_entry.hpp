// The desktop entry that maps "morvane://" links to the installed launcher on Linux.
#pragma once

#include <string>
#include <string_view>

namespace morvane::os {

inline constexpr std::string_view desktopEntryName = "morvane-launcher.desktop";
inline constexpr std::string_view urlSchemeType = "x-scheme-handler/morvane";

// `argument` as one quoted argument of an Exec key, before the key file's own escaping:
// between double quotes, with '"', '`', '$' and '\' escaped by a backslash and each '%'
// doubled, so that no file name can add arguments, expand variables or field codes.
std::string quoteExecArgument(std::string_view argument);

// `value` escaped as a key file string value: '\' doubled, line ends and tabs written
// as \n, \r and \t.
std::string escapeKeyFileValue(std::string_view value);

// The whole entry: an application that nobody sees in menus, started as the launcher at
// `launcherPath` with the opened address as its one argument.
std::string desktopEntryText(std::string_view launcherPath);

}  // namespace morvane::os
