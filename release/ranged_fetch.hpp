// One attempt at a blob put together from its seeds: the chunks the seeds hold are copied,
// the rest is asked of the site with Range requests, one range per run of adjacent missing
// chunks and up to 64 ranges in one request (one a request once the site answers several
// otherwise), one request after another. Every chunk is checked against the blob's index as
// it is written, and the whole file's size and SHA-256 against the manifest's at the end, so
// the temporary file holds the blob or the attempt fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/http.hpp"
#include "release/chunk_index.hpp"
#include "release/drop_log.hpp"
#include "release/fine_index.hpp"
#include "release/fine_pieces.hpp"
#include "release/manifest.hpp"

namespace morvane {

struct RangedJob {
  std::string url;             // the blob's address
  const File* file = nullptr;  // its size and digest
  const ChunkIndex* index = nullptr;
  const FineIndexHead* fine = nullptr;  // the index's second level, when it has one
  std::string indexUrl;                 // where the second level's tables are read
  std::vector<std::string> seeds;
  std::string partPath;                     // the temporary file, made anew
  std::atomic<int64_t>* counter = nullptr;  // every byte written: copied or downloaded
  std::atomic<int64_t>* reused = nullptr;   // the copied ones; may be null
  DropLog* drops = nullptr;                 // hears of a wrong temporary file that stays
  // Most sub-chunks refined in one batch, which bounds the plan's memory.
  uint64_t refineBudget = morvane::refineBudget;
};

struct RangedOutcome {
  // What the attempt left added to *counter; a failed attempt has already taken its share
  // of *reused back, the caller takes this back.
  int64_t counted = 0;
  // On success the temporary file holds the blob, verified and closed.
  Status status;
  // The site answered a range with other bytes than the index names, with a range other
  // than the one asked, or refused it (4xx), or several ranges with parts other than those
  // asked: not to be asked for ranges again.
  bool rangesFaulted = false;
  // The most sub-chunks one batch refined: what the plan held at most, beside its chunks.
  uint64_t mostRefined = 0;
};

// Assembles the blob into job.partPath. A site that answers a range with 200 sends the
// whole blob, which is then taken as a whole download is. The temporary file stays after a
// failure, holding only chunks that were checked, unless the whole file's digest was wrong
// (the index did not describe the blob).
RangedOutcome assembleFromSeeds(HttpClient& client, std::stop_token stop, const RangedJob& job);

}  // namespace morvane
