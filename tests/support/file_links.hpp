// Links made by a test, the platform's way: a second name for a file or a folder.
#pragma once

#include <string>

namespace morvane::test {

// A symbolic link at `link` that leads to `target` (a file or a folder); whether it was made.
bool makeSymlink(const std::string& target, const std::string& link);
// A second name `link` of the file `target`; whether it was made.
bool makeHardLink(const std::string& target, const std::string& link);

}  // namespace morvane::test
