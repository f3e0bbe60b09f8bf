// Paths as the Win32 file functions are given them.
#pragma once

#include <string>
#include <string_view>

namespace morvane::os {

// `path` in the "\\?\" form ("\\?\UNC\server\share\…" for a network name), made absolute
// against the current folder and cleaned first. That form lifts the 260-character limit
// and hands every element to the file system as it is: a game file named "con", "aux.txt"
// or "name." is an ordinary file, never a device or a shortened name.
std::wstring longPath(std::string_view path);

}  // namespace morvane::os
