/*
 * Works out, piece by piece, which bytes of a new blob can be copied from seeds and which must be
 * fetched. The gaps left by chunk matching become runs, which are cut into batches by sub-chunk
 * count. For a batch, the seeds' leftover bytes are cut again and looked up by digest, and the
 * places found are merged with the chunk matches into one ordered list. Nothing is kept between
 * calls: `found` runs parallel to `head.chunks`, while the sub-chunk results run parallel to
 * `tables`, whose first entry may belong to a later chunk.
 */
#include "release/fine_pieces.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "os/os.hpp"

namespace morvane {
namespace {

// `chunk` and `sub` are positions in the given tables, not chunk numbers of the blob, so a hit can
// be written straight to the matching place.
struct Wanted {
  SubDigest digest;
  uint32_t length;
  uint32_t chunk;
  uint32_t sub;

  // Leaves out the position, so the same bytes wanted in several places compare equal. The tuple
  // holds references and must not outlive the object.
  auto key() const { return std::tie(digest, length); }
};

std::vector<Wanted> wantedSubChunks(const SubTables& tables) {
  std::vector<Wanted> wanted;
  for (size_t i = 0; i < tables.size(); ++i) {
    for (size_t k = 0; k < tables[i].size(); ++k) {
      wanted.push_back({tables[i][k].digest, tables[i][k].length, static_cast<uint32_t>(i),
                        static_cast<uint32_t>(k)});
    }
  }
  // The lookup's binary search needs this order, which also puts duplicates side by side.
  std::sort(wanted.begin(), wanted.end(),
            [](const Wanted& a, const Wanted& b) { return a.key() < b.key(); });
  return wanted;
}

struct Region {
  int64_t begin;
  int64_t end;
};

// The bytes of seed `seed` that no found chunk was taken from. They begin and end where the
// seed's own cuts fall, so cutting a region alone cuts it as the whole seed was cut.
std::vector<Region> unusedRegions(const FineIndexHead& head, const std::vector<SeedSpan>& found,
                                  int seed, int64_t seedSize) {
  std::vector<Region> used;
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i].seed != seed) continue;
    used.push_back({found[i].offset, found[i].offset + head.chunks[i].length});
  }
  // `found` is in blob order, and a seed may hold the same chunks in another order.
  std::sort(used.begin(), used.end(),
            [](const Region& a, const Region& b) { return a.begin < b.begin; });
  std::vector<Region> unused;
  int64_t at = 0;
  for (const auto& span : used) {
    if (span.begin > at) unused.push_back({at, span.begin});
    // One seed chunk can serve several blob chunks, so spans may repeat. With [0, 100) twice and
    // [300, 400) in a seed of 500 bytes, the result is [100, 300) and [400, 500).
    at = std::max(at, span.end);
  }
  if (at < seedSize) unused.push_back({at, seedSize});
  return unused;
}

}  // namespace

std::vector<ChunkRun> runsToRefine(const std::vector<SeedSpan>& found) {
  std::vector<ChunkRun> runs;
  if (std::none_of(found.begin(), found.end(), [](const SeedSpan& s) { return s.found(); })) {
    return runs;
  }
  for (size_t i = 0; i < found.size();) {
    if (found[i].found()) {
      ++i;
      continue;
    }
    // Chunks found, missing, missing, found, missing give the runs {1, 3} and {4, 5}.
    size_t end = i + 1;
    while (end < found.size() && !found[end].found()) ++end;
    runs.push_back({i, end});
    i = end;
  }
  return runs;
}

namespace {

// The runs from chunk `from` on within `maxSubChunks`; with `atLeastOne`, the first chunk
// even when it alone is over.
std::vector<ChunkRun> takeRuns(const FineIndexHead& head, const std::vector<ChunkRun>& runs,
                               size_t from, uint64_t maxSubChunks, bool atLeastOne) {
  std::vector<ChunkRun> kept;
  uint64_t used = 0;
  // The runs are in order and disjoint, so their ends ascend and a binary search can skip those
  // finished before `from`.
  auto run = std::partition_point(runs.begin(), runs.end(),
                                  [&](const ChunkRun& r) { return r.end <= from; });
  for (; run != runs.end(); ++run) {
    const size_t first = std::max(run->first, from);
    size_t end = first;
    // With counts 5, 4, 3 and a budget of 10, two chunks are taken, since the third would make 12.
    // The exception holds only for the very first chunk of the result.
    while (end < run->end && (used + head.chunks[end].subCount <= maxSubChunks ||
                              (atLeastOne && kept.empty() && end == first))) {
      used += head.chunks[end++].subCount;
    }
    if (end > first) kept.push_back({first, end});
    // Stops at the first chunk that does not fit, even if a later one would, so the next batch can
    // go on from the last end without losing a chunk.
    if (end < run->end) break;
  }
  return kept;
}

}  // namespace

std::vector<ChunkRun> withinBudget(const FineIndexHead& head, const std::vector<ChunkRun>& runs,
                                   uint64_t maxSubChunks) {
  return takeRuns(head, runs, 0, maxSubChunks, false);
}

std::vector<ChunkRun> nextBatch(const FineIndexHead& head, const std::vector<ChunkRun>& runs,
                                size_t from, uint64_t maxSubChunks) {
  return takeRuns(head, runs, from, maxSubChunks, true);
}

std::vector<SeedWindow> seedWindows(const FineIndexHead& head, const std::vector<SeedSpan>& found,
                                    size_t seedCount, size_t first, size_t end) {
  std::vector<SeedWindow> windows;
  windows.reserve(seedCount);
  for (size_t seed = 0; seed < seedCount; ++seed) {
    const auto held = [&](size_t i) { return found[i].seed == static_cast<int>(seed); };
    int64_t before = 0;
    for (size_t i = first; i-- > 0;) {
      if (held(i)) {
        before = found[i].offset + head.chunks[i].length;
        break;
      }
    }
    // Stands for the seed's end; intersecting with the unused regions later brings it down to the
    // file size.
    int64_t after = std::numeric_limits<int64_t>::max();
    for (size_t i = end; i < found.size(); ++i) {
      if (held(i)) {
        after = found[i].offset;
        break;
      }
    }
    // A seed may hold the two neighbours in reverse order: 900 before and 400 after give [400,
    // 900).
    windows.push_back({std::min(before, after), std::max(before, after)});
  }
  return windows;
}

std::vector<std::vector<SeedSpan>> findSubChunksInSeeds(const FineIndexHead& head,
                                                        const std::vector<SeedSpan>& found,
                                                        const SubTables& tables,
                                                        const std::vector<std::string>& seeds,
                                                        std::stop_token stop,
                                                        const std::vector<SeedWindow>& windows) {
  std::vector<std::vector<SeedSpan>> places(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) places[i].resize(tables[i].size());
  const std::vector<Wanted> wanted = wantedSubChunks(tables);
  // Counts table positions, not distinct digests, so each duplicate must be placed too.
  size_t missing = wanted.size();
  // Not a failure: an error is how the callback ends the walk early, for a finished search and a
  // stop request alike.
  const Error enough = makeError(errc::canceled, "every sub-chunk found");
  for (size_t seed = 0; seed < seeds.size() && missing > 0 && !stop.stop_requested(); ++seed) {
    auto info = os::lstatFile(seeds[seed]);
    auto file = os::File::openRead(seeds[seed]);
    if (!info || !info->isRegular || !file) continue;
    for (Region region : unusedRegions(head, found, static_cast<int>(seed), info->size)) {
      if (seed < windows.size()) {
        // Both ends stay where the seed's own cuts fall: a window ends at found chunks.
        region.begin = std::max(region.begin, windows[seed].begin);
        region.end = std::min(region.end, windows[seed].end);
        // Without this, an end below the begin would wrap to a huge `left` in the reader.
        if (region.begin >= region.end) continue;
      }
      int64_t at = region.begin;
      const ReadFunc read = [&](std::span<char> buffer) -> Result<size_t> {
        const auto left = static_cast<size_t>(region.end - at);
        auto got = file->readAt(at, buffer.first(std::min(buffer.size(), left)));
        if (got) at += static_cast<int64_t>(*got);
        return got;
      };
      // A seed that breaks off mid-way still gave the sub-chunks before the break.
      auto walked = forEachChunk(head.params, read, [&](const Chunk& chunk) -> Status {
        if (stop.stop_requested()) return fail(enough);
        const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.bytes.data());
        // The cut starts afresh at each chunk's first byte, as the index's tables were cut;
        // otherwise the digests would not match.
        for (size_t off = 0; off < chunk.bytes.size();) {
          const size_t length =
              chunkLength(head.subParams, std::span(bytes + off, chunk.bytes.size() - off));
          const Wanted probe{subDigestOf(std::string_view(chunk.bytes.data() + off, length)),
                             static_cast<uint32_t>(length), 0, 0};
          auto hit =
              std::lower_bound(wanted.begin(), wanted.end(), probe,
                               [](const Wanted& a, const Wanted& b) { return a.key() < b.key(); });
          for (; hit != wanted.end() && hit->key() == probe.key(); ++hit) {
            SeedSpan& place = places[hit->chunk][hit->sub];
            if (place.found()) continue;
            // Chunk offsets count from the region's start. Region 100000, chunk 70000 and
            // sub-chunk 600 give seed offset 170600.
            place = {static_cast<int>(seed),
                     region.begin + chunk.offset + static_cast<int64_t>(off)};
            --missing;
          }
          off += length;
        }
        return missing == 0 ? fail(enough) : Status{};
      });
      // Leaves only the loop over regions; the outer condition then ends the search. After any
      // other error the next region is still tried.
      if (!walked && is(walked.error(), errc::canceled)) break;
    }
  }
  return places;
}

bool BlobPiece::holds(std::string_view bytes) const {
  const Sha256Digest got = sha256Digest(bytes);
  // A sub-chunk's piece has only the leading 16 bytes filled in, so comparing all 32 would reject
  // good bytes.
  return std::memcmp(got.data(), digest.data(), sub ? sizeof(SubDigest) : got.size()) == 0;
}

std::vector<BlobPiece> planPieces(const FineIndexHead& head, const std::vector<SeedSpan>& found,
                                  const SubTables& tables,
                                  const std::vector<std::vector<SeedSpan>>& subFound) {
  return planPieces(head, found, tables, subFound, 0, 0, head.chunks.size(), 0);
}

std::vector<BlobPiece> planPieces(const FineIndexHead& head, const std::vector<SeedSpan>& found,
                                  const SubTables& tables,
                                  const std::vector<std::vector<SeedSpan>>& subFound, size_t base,
                                  size_t first, size_t end, int64_t offset) {
  // An upper bound: a refined chunk is counted once itself and again by its sub-chunks.
  size_t count = end - first;
  for (const auto& table : tables) count += table.size();
  std::vector<BlobPiece> pieces;
  pieces.reserve(count);
  for (size_t i = first; i < end; ++i) {
    const FineChunkEntry& chunk = head.chunks[i];
    const size_t t = i - base;
    // For `i` below `base`, `t` has wrapped, hence the first test. A found chunk is copied whole
    // even if it has a table.
    const bool refined = i >= base && t < tables.size() && !tables[t].empty() && !found[i].found();
    if (!refined) {
      pieces.push_back({offset, chunk.length, found[i], chunk.digest, false});
      offset += chunk.length;
      continue;
    }
    for (size_t k = 0; k < tables[t].size(); ++k) {
      BlobPiece piece{offset, tables[t][k].length, {}, {}, true};
      std::memcpy(piece.digest.data(), tables[t][k].digest.data(), sizeof(SubDigest));
      if (t < subFound.size() && k < subFound[t].size()) piece.from = subFound[t][k];
      pieces.push_back(piece);
      // The next chunk's offset is right only if the table's lengths add up to the chunk's, which
      // decodeSubTables checks.
      offset += piece.length;
    }
  }
  return pieces;
}

}  // namespace morvane
