// The release rule: whether a manifest can be installed as it stands. The launcher asks it
// before any plan, and the publishing tool before it publishes, signs or passes a manifest,
// so both sides refuse the same releases.
//
// A manifest is installable when:
//   - every file's path is a release path (ValidPath), its digest 64 lowercase hex digits
//     and its size not negative, and the sizes add up without overflowing 64 bits;
//   - no path is listed twice, letter case ignored as Windows ignores it (base/name_case),
//     on every platform: one player's disk would hold only one of the two;
//   - no path is a folder of another path (letter case ignored too): a file and a folder
//     cannot share a name;
//   - the executable is a release path and, spelt exactly so, one of the files;
//   - the version, shown to the player and written to the log, holds no control character;
//   - the launcher entry, when there is one, has a valid digest and a size not negative;
//   - every pack's digest is 64 lowercase hex digits, and no pack is named twice.
#pragma once

#include <functional>

#include "base/error.hpp"
#include "release/manifest.hpp"

namespace morvane {

// Calls `each` with every way `manifest` breaks the rule, in the order above and within
// each kind in manifest order, until it returns false. Each error carries
// errc::bad_manifest and a Russian message for the player that names the offender.
// `each` runs on the calling thread, once a problem, before the walk goes on.
void releaseRuleProblems(const Manifest& manifest, const std::function<bool(Error)>& each);

// The first problem of releaseRuleProblems, or none when the manifest may be installed.
Status checkReleaseRule(const Manifest& manifest);

}  // namespace morvane
