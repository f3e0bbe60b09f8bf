// diff: what an update costs a player before it is published. The launcher plans by
// path: a file of the new release is downloaded unless the player's file at that path
// already has its digest, so a file moved to a new path is downloaded again even though
// the site needs no new blob for it. Both figures are reported: the player's download
// and the blobs the site gains (those neither the old release names nor, when the old
// side is a site folder, its blob store already holds).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "release/manifest.hpp"

namespace morvane::tool {

struct FileChange {
  enum class Kind { added, changed, removed };
  Kind kind;
  std::string path;
  int64_t size = 0;         // bytes downloaded; 0 for a removal
  std::string sameBytesAs;  // where the old release had these bytes, if anywhere
};

struct ReleaseDiff {
  std::vector<FileChange> changes;  // sorted by path
  bool launcherChanged = false;
  int64_t launcherBytes = 0;
  int64_t downloadFiles = 0;  // added and changed files, the launcher build not counted
  int64_t downloadBytes = 0;
  int64_t newBlobs = 0;  // digests the old site lacks, launcher included
  int64_t newBlobBytes = 0;

  bool empty() const noexcept { return changes.empty() && !launcherChanged; }
};

// Whether the old site already stores the blob with this digest.
using StoredBlob = std::function<bool(const std::string& digest)>;

// `oldSiteHas` empty: the old site holds only what the old release names.
ReleaseDiff diffReleases(const Manifest& before, const Manifest& after,
                         const StoredBlob& oldSiteHas = {});

// For a site folder, whether its blob store holds a digest; empty for a manifest file.
StoredBlob storedBlobsOf(const std::string& where);

// What the files the player downloads cost when the launcher assembles each one from the
// old file at its path: the chunks the new blob's index names that the old blob's index
// lacks. A file without an old file at its path, or whose blobs lack indexes in every one of
// `siteDirs`, costs its whole size. The launcher's own build is not counted.
int64_t rangedDownloadBytes(const Manifest& before, const Manifest& after,
                            const std::vector<std::string>& siteDirs);

// How the small files a player downloads travel with the new release's packs.
struct PackedDownload {
  int64_t files = 0;    // small files downloaded (a digest counted once)
  int64_t inPacks = 0;  // of them, those a pack holds
  int64_t packs = 0;    // packs touched: one request each for its index
  int64_t ranges = 0;   // runs of adjacent files, one ranged request each
  // Requests for the small files with packs: indexes, ranges and the files no pack holds.
  int64_t requests() const noexcept { return packs + ranges + (files - inPacks); }
};

// With the packs `after` names, as the first of `siteDirs` holding a pack's index gives it.
PackedDownload packedDownload(const ReleaseDiff& diff, const Manifest& after,
                              const std::vector<std::string>& siteDirs);

// The manifest at `where`: a manifest file, or a site folder's manifest of `channel`.
Result<Manifest> loadManifest(const std::string& where, const std::string& channel);

}  // namespace morvane::tool
