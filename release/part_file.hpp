// The temporary files downloads are written to, in the download folder of the game
// folder. Each name holds the id of the process that writes it, so two processes never
// write, verify and rename one file, and a run can tell the leftovers of any process's
// downloads from whatever else might lie there.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The temporary file for a download of `digest`: "<digest>.<process id>.part", or
// "<digest>-<copy>.<process id>.part" for the second and later plan entries that share
// one digest.
std::string partFileName(std::string_view digest, int copy = 1);

// Whether `name` is a download's temporary file, of any process, older forms included
// ("<digest>.part"): 64 lower-case hexadecimal characters first, ".part" last.
bool isPartFileName(std::string_view name);

// Removes the regular files in `downloadDir` that isPartFileName accepts; nothing else.
void removeStaleParts(const std::string& downloadDir);

}  // namespace morvane
