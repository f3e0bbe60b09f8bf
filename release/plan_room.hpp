// What a plan's sizes come to: their sum, and the room its apply needs on the disk. The
// sizes come from the site, so every sum is checked rather than left to wrap round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "release/manifest.hpp"
#include "release/updater.hpp"

namespace morvane {

// The sum of the plan's sizes; a negative size or a sum past 64 bits is refused
// (errc::too_large).
Result<int64_t> totalSize(const std::vector<File>& plan);

// Fails (errc::no_space) when the plan's files cannot fit beside what stays, with up to
// `workers` of them in flight at once; looks only, before anything is touched.
Status checkSpace(const Updater& updater, const std::vector<File>& plan, size_t workers);

}  // namespace morvane
