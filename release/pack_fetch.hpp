// Small files out of packs: which ranges of which pack carry the files a plan needs, and
// one ranged request that writes each file it carries to a temporary file of its own. Each
// file is checked against its own size and SHA-256 from the manifest; a file whose bytes are
// wrong, or that a broken transfer did not finish, is simply not among those delivered, and
// its own blob is what fetches it then.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "release/drop_log.hpp"
#include "release/manifest.hpp"
#include "release/pack_index.hpp"

namespace morvane {

// A file of the plan and where its bytes start in the pack.
struct PackedFile {
  const File* file = nullptr;
  int64_t offset = 0;
};

// One request: a run of adjacent files of one pack.
struct PackRange {
  std::string pack;  // the pack's digest
  ByteRange bytes;
  std::vector<PackedFile> files;  // in pack order, one after another without a gap
};

// A pack named by the manifest, with the index the site gave for it.
struct IndexedPack {
  std::string digest;
  PackIndex index;
};

// The ranges that carry those files of `wanted` that a pack holds with their digest and
// size: adjacent files of a pack in one range of at most `maxRangeBytes` (a file longer
// than that still gets a range of its own). A digest wanted under several paths is taken
// once, for the first; the others, and files no pack holds, are left to their own blobs.
// Ranges in pack order, then offset order.
std::vector<PackRange> planPackRanges(const std::vector<const File*>& wanted,
                                      const std::vector<IndexedPack>& packs, int64_t maxRangeBytes);

struct PackRangeOutcome {
  // The files whose temporary files now hold their verified bytes, closed.
  std::vector<const File*> delivered;
  // The site answered the range with 200 (it ignores ranges: each range would cost the
  // whole pack) or with a 206 of other bytes: not to be asked for pack ranges again.
  bool rangesFaulted = false;
  Status status;  // the transfer's own end; delivered files stand whatever it says
};

// Asks `url` (the pack's address) for `range.bytes` and writes each file to
// `partPathOf(file)`, made anew. Each verified file's size is added to `counter`. A 200
// is read only as far as the range's end, and ends with rangesFaulted. `partPathOf` is
// asked on the calling thread, as each file's bytes begin (and when one is dropped). A
// temporary file that cannot be removed is told to `drops`.
PackRangeOutcome fetchPackRange(HttpClient& client, std::stop_token stop, const std::string& url,
                                const PackRange& range,
                                const std::function<std::string(const File&)>& partPathOf,
                                std::atomic<int64_t>& counter, DropLog* drops = nullptr);

// Runs of `ranges` that can go in one request: ranges of one pack one after another, at
// most `maxRanges` of them and `maxBytes` in all (a range longer than that alone). In order.
std::vector<std::span<const PackRange>> batchPackRanges(std::span<const PackRange> ranges,
                                                        size_t maxRanges, int64_t maxBytes);

struct PackRangesOutcome {
  // The files whose temporary files now hold their verified bytes, closed.
  std::vector<const File*> delivered;
  // The batch's other files, for single ranges or their own blobs.
  std::vector<const File*> left;
  // Every range came as a part exactly as asked: the site answers several ranges.
  bool proven = false;
};

// Asks `url` (the pack's address) for all of `batch` (ranges of one pack, at least two)
// in one request and writes each file as fetchPackRange does. A site that does not answer
// with exactly the parts asked delivers nothing more than the parts that came whole.
PackRangesOutcome fetchPackRanges(HttpClient& client, std::stop_token stop, const std::string& url,
                                  std::span<const PackRange> batch,
                                  const std::function<std::string(const File&)>& partPathOf,
                                  std::atomic<int64_t>& counter, DropLog* drops = nullptr);

}  // namespace morvane
