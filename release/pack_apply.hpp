// The first step of an apply when the manifest names packs: the plan's small files that a
// pack holds come as ranges of the packs, each written to its own temporary file, checked
// against its own digest and put in place as a whole download is. What this step does not
// deliver (no pack holds it, a pack or its index is missing or wrong, the site ignores
// ranges, a file's bytes are wrong) stays for the plan's own downloads, blob by blob.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "release/drop_log.hpp"
#include "release/manifest.hpp"
#include "release/updater.hpp"
#include "release/validated_manifest.hpp"

namespace morvane {

// Puts a verified temporary file in the file's place. Called on the pack step's worker
// threads, once for each file a pack delivered, up to `workers` calls at once: it must be
// safe to call from several threads together. An error leaves the file to its own download.
using PlaceFunc = std::function<Status(const File& file, const std::string& partPath)>;

// Which entries of `plan` are in place afterwards. At most `workers` requests at once,
// one pack index each, then one range each; each placed file's size is in `counter`.
// Nothing is asked of the site when the plan holds too few small files for the packs'
// indexes to pay for themselves, and nothing more once `stop` is requested. A temporary
// file that cannot be removed is told to `drops`.
// `digests` are the plan's, as the manifest's validation checked them: the temporary
// files are named by them, and the packs asked for by the manifest's checked pack digests.
std::vector<bool> fetchFromPacks(const Updater& updater, std::stop_token stop,
                                 const ValidatedManifest& manifest, const std::vector<File>& plan,
                                 std::span<const ContentDigest> digests,
                                 std::atomic<int64_t>& counter, const std::string& downloadDir,
                                 size_t workers, const PlaceFunc& place, DropLog* drops = nullptr);

}  // namespace morvane
