// Where the chunks of a new blob lie in its seeds: each seed is cut with the index's own
// rule, and a chunk of the same length and SHA-256 as one of the index is a place to copy
// that chunk from.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "release/chunk_index.hpp"
#include "release/fine_index.hpp"

namespace morvane {

// A chunk's bytes in a seed: seeds[seed] from offset on, the chunk's length long.
struct SeedSpan {
  int seed = -1;  // -1: no seed holds the chunk
  int64_t offset = 0;

  bool found() const noexcept { return seed >= 0; }
  bool operator==(const SeedSpan&) const = default;
};

// For each chunk of `index`, in order, where the seeds held it when they were read (the
// first seed that did, at its first such place). A seed that cannot be read is passed
// over; the walk ends early once every chunk was found or `stop` is requested. Streams:
// memory is the index's digests and one chunker buffer, whatever the seeds weigh.
std::vector<SeedSpan> findInSeeds(const ChunkIndex& index, const std::vector<std::string>& seeds,
                                  std::stop_token stop);
// The same for the chunk level of a version 2 index, read where it is.
std::vector<SeedSpan> findInSeeds(const FineIndexHead& head, const std::vector<std::string>& seeds,
                                  std::stop_token stop);

// Stretches of a seed cut to tell whether it shares anything with a blob.
struct SeedSampling {
  int stretches = 32;                       // spread evenly over the seed
  int64_t stretchBytes = int64_t{1} << 20;  // each: the cuts agree again after a chunk or two
  int64_t wholeBelow = int64_t{64} << 20;   // a smaller seed counts as sharing: scanned whole
};

// Whether the seeds may hold chunks of the blob: false only when no stretch of any seed
// held one of the index's chunks. Seeds that share nothing with the blob (an archive built
// anew) then cost a few stretches of reading, not a whole scan before the whole download.
bool seedsMayShare(const ChunkIndex& index, const std::vector<std::string>& seeds,
                   std::stop_token stop, const SeedSampling& sampling = {});
bool seedsMayShare(const FineIndexHead& head, const std::vector<std::string>& seeds,
                   std::stop_token stop, const SeedSampling& sampling = {});

}  // namespace morvane
