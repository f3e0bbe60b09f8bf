// Which files already on disk may hold chunks of a file about to be downloaded: its seeds.
// Seeds are only read, and nothing is taken from one that the blob's chunk index does not
// vouch for, so a seed can at worst cost a download, never a wrong byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The seeds of a download of `digest` to the release path `releasePath` of `gameDir`: the
// file at that path when it is a regular file reached through no link (a link could lead
// out of the game folder), `ownSeed` when it is a regular file (an earlier attempt of this
// download), and the parts that other runs' downloads of the digest left in `downloadDir`.
std::vector<std::string> seedFiles(const std::string& gameDir, std::string_view releasePath,
                                   const std::string& downloadDir, std::string_view digest,
                                   const std::string& ownSeed);

}  // namespace morvane
