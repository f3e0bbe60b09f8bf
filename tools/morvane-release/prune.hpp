// prune: the blob store only grows with every release; this takes out what no release a
// player may still be downloading uses. Kept are the blobs of every current manifest (any
// channel), of the last `keep` releases of each channel in the publish history, and of
// every release that was replaced less than `grace` ago, and every file younger than
// `grace`. Leftover temporary files of interrupted publishes older than `grace` go too.
// Only names and file status are read, never a blob's bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "os/os.hpp"

namespace morvane::tool {

struct PruneOptions {
  std::string siteDir;
  int keep = 3;  // releases per channel, besides the current ones; at least 1
  std::chrono::seconds grace = std::chrono::hours(24);
  bool dryRun = false;
  std::optional<os::TimePoint> now;  // tests look from the future; none: the clock's time
};

struct PruneReport {
  std::vector<std::string> removed;  // site-relative paths, sorted
  int64_t bytesFreed = 0;
  int64_t blobsKept = 0;
  int historyRemoved = 0;  // history entries that no longer protect anything
  // Set when releases published before the history began may still be in players' hands:
  // then no blob is removed, whoever uses it.
  std::string keptEverythingBecause;
};

Result<PruneReport> prune(const PruneOptions& options);

}  // namespace morvane::tool
