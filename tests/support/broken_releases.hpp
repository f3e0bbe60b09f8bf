// Releases that break the release rule, one fault each, for every side that must refuse
// them: the rule itself, the launcher (before it asks for any blob), verify and sign.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "release/manifest.hpp"

namespace morvane::test {

struct BrokenRelease {
  std::string name;
  Manifest manifest;
  Message message;  // the rule's message for the player, from release/messages.hpp
};

// Each one `good` with one change. `good` must start the game "bin/game" and list the
// files "bin/game" and "data/a.pak" (in any order) and no other file under "data".
std::vector<BrokenRelease> brokenReleases(const Manifest& good);

}  // namespace morvane::test
