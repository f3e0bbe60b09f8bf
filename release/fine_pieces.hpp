// Where each byte of a new blob comes from when its index has a second level: chunks the
// seeds hold are copied whole; a chunk they lack is taken sub-chunk by sub-chunk, each from
// a seed where the seed's unused bytes hold it, else from the site. The launcher reads the
// index's head and chunk table, finds the chunks in its seeds (findInSeeds), reads the
// sub-chunk tables of the chunks still missing, and asks planPieces what to copy or fetch.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "release/fine_index.hpp"
#include "release/seed_scan.hpp"

namespace morvane {

// A run of chunks [first, end) no seed holds.
struct ChunkRun {
  size_t first = 0;
  size_t end = 0;

  bool operator==(const ChunkRun&) const = default;
};

// The runs of chunks that `found` says no seed holds, in order. Their sub-chunk tables are
// worth reading only when some chunk was found: seeds that share no chunk with the blob
// rarely share a sub-chunk, and the tables would cost about 1% of the blob for nothing.
std::vector<ChunkRun> runsToRefine(const std::vector<SeedSpan>& found);

// The second level's cost in memory grows with the sub-chunks it plans (about 140 bytes
// each, from its table to its piece), so the missing runs are refined in batches of at
// most this many: the changed chunks of about 20 MiB. A file's plan holds one batch at a
// time, whatever its size.
inline constexpr uint64_t refineBudget = 8192;

// The first runs of `runs` whose chunks hold at most `maxSubChunks` sub-chunks in all, the
// last one cut short where the budget ends.
std::vector<ChunkRun> withinBudget(const FineIndexHead& head, const std::vector<ChunkRun>& runs,
                                   uint64_t maxSubChunks = refineBudget);

// The next batch: the runs of `runs` from chunk `from` on (the first cut to start there)
// whose chunks hold at most `maxSubChunks` sub-chunks in all, the last one cut short where
// the budget ends, and at least one chunk, so that batch after batch every run is refined.
// Empty when no run reaches past `from`.
std::vector<ChunkRun> nextBatch(const FineIndexHead& head, const std::vector<ChunkRun>& runs,
                                size_t from, uint64_t maxSubChunks = refineBudget);

// Sub-chunk tables by chunk: tables[i] is chunk base + i's, or empty when it was not read;
// base is 0 unless said otherwise.
using SubTables = std::vector<std::vector<SubChunkEntry>>;

// Bytes [Begin, End) of one seed.
struct SeedWindow {
  int64_t begin = 0;
  int64_t end = 0;

  bool operator==(const SeedWindow&) const = default;
};

// Where, per seed, a batch of chunks [first, end) that is one of several looks for its
// sub-chunks: between the places the seed holds the found chunks around the batch (from
// the seed's start, or to its end, when it holds none before or after). An edited chunk's
// old bytes lie there unless they moved; the batches then read each seed about once in
// all, instead of once a batch.
std::vector<SeedWindow> seedWindows(const FineIndexHead& head, const std::vector<SeedSpan>& found,
                                    size_t seedCount, size_t first, size_t end);

// For each sub-chunk of `tables`, where the seeds hold it
// (SeedSpan{} when none does). Only the seeds' bytes that no chunk in `found` came from are
// read (within `windows`, one a seed, when given), cut into chunks and each chunk again
// into sub-chunks by the index's rules: a seed's chunk that went unused is where an edited
// chunk's old bytes are. Memory: the wanted sub-chunks' digests and one chunker buffer.
std::vector<std::vector<SeedSpan>> findSubChunksInSeeds(
    const FineIndexHead& head, const std::vector<SeedSpan>& found, const SubTables& tables,
    const std::vector<std::string>& seeds, std::stop_token stop,
    const std::vector<SeedWindow>& windows = {});

// A run of the new blob's bytes and where they come from.
struct BlobPiece {
  int64_t offset = 0;  // in the new blob
  uint32_t length = 0;
  SeedSpan from;  // not found: fetched from the site
  // What the bytes must hash to: a chunk's SHA-256, or a sub-chunk's first 16 bytes of it.
  Sha256Digest digest{};
  bool sub = false;

  bool fetched() const noexcept { return !from.found(); }
  // Whether `bytes` are this piece's.
  bool holds(std::string_view bytes) const;
  bool operator==(const BlobPiece&) const = default;
};

// The blob as pieces in order, each a chunk or a sub-chunk: found chunks copied; a chunk
// with a table in `tables` as its sub-chunks, copied where `subFound` places them, fetched
// otherwise; any other chunk fetched whole. Adjacent fetched pieces make one range.
std::vector<BlobPiece> planPieces(const FineIndexHead& head, const std::vector<SeedSpan>& found,
                                  const SubTables& tables,
                                  const std::vector<std::vector<SeedSpan>>& subFound);

// The pieces of chunks [first, end) alone, chunk `first` starting at `offset` in the blob;
// `tables` and `subFound` are of chunks from `base` on.
std::vector<BlobPiece> planPieces(const FineIndexHead& head, const std::vector<SeedSpan>& found,
                                  const SubTables& tables,
                                  const std::vector<std::vector<SeedSpan>>& subFound, size_t base,
                                  size_t first, size_t end, int64_t offset);

}  // namespace morvane
