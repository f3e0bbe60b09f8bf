// The temporary files downloads are written to, in the download folder of the game
// folder. Each name holds the id of the process that writes it, so two processes never
// write, verify and rename one file, and a run can tell the leftovers of any process's
// downloads from whatever else might lie there.
//
// A download is written from its first byte on, so a temporary file that an interrupted
// download left is the start of its blob: the next download of that digest reads it as a
// seed and takes from it every chunk that the blob's index vouches for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "release/drop_log.hpp"

namespace morvane {

// The temporary file for a download of `digest`: "<digest>.<process id>.part", or
// "<digest>-<copy>.<process id>.part" for the second and later plan entries that share
// one digest.
std::string partFileName(std::string_view digest, int copy = 1);

// Where a later attempt of the same download moves the temporary file `partName` that an
// earlier attempt left, to read it as a seed while it writes `partName` anew:
// "<...>.seed.part". Still a name isPartFileName accepts.
std::string seedPartName(std::string_view partName);

// Whether `name` is a download's temporary file, of any process, older forms included
// ("<digest>.part"): 64 lower-case hexadecimal characters first, ".part" last.
bool isPartFileName(std::string_view name);

// The paths of the regular files in `downloadDir` that downloads of `digest` in other
// processes left (killed or failed runs); none of this process's own.
std::vector<std::string> leftoverParts(const std::string& downloadDir, std::string_view digest);

// Removes the regular files in `downloadDir` that isPartFileName accepts, nothing else;
// but of the parts of a digest that `keep` accepts, the largest stays (the download that
// got furthest), so that the next download of it goes on from there. `keep` is asked on
// the calling thread, once for each such file.
// One that cannot be removed is told to `drops`.
void removeStaleParts(const std::string& downloadDir,
                      const std::function<bool(std::string_view digest)>& keep = {},
                      DropLog* drops = nullptr);

}  // namespace morvane
