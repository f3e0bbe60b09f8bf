// The files of a game folder as a release lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace morvane::tool {

struct GameFile {
  std::string path;      // release path: relative, "/"-separated
  std::string diskPath;  // where the file lies
  int64_t size = 0;      // as the walk saw it; the bytes actually read are what counts
};

// Every regular file below `gameDir`, sorted by the bytes of its release path. The
// launcher's own install-state file and download folder at the top are left out, since
// they belong to an installed copy and not to the game. Refused with an error naming the
// file: a symbolic link, anything else that is not a regular file or a folder, a name
// that is not valid UTF-8 (it would not survive the manifest's JSON), and a path that
// the launcher's path rule would refuse.
Result<std::vector<GameFile>> listGameFiles(const std::string& gameDir);

}  // namespace morvane::tool
