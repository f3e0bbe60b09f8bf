// The site's chunk indexes: game/index/<sha256> beside every blob of at least 1 MiB, cut
// and written as docs/chunk-index.md says. Like a blob, an index appears under its name
// only whole and never changes once there.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"
#include "release/chunk_index.hpp"

namespace morvane::tool {

// Whether a blob of `size` bytes gets an index.
inline bool indexed(int64_t size) { return size >= chunkIndexMinBlobSize; }

// Writes the index of the site's blob `digest` unless the site holds one already. True
// when it was written. Not for two callers with the same digest at once.
Result<bool> writeIndex(const std::string& site, const std::string& digest);

// What one pass over an indexed blob learnt.
struct IndexedBlobCheck {
  FileDigest blob;      // the digest and size of its bytes
  std::string problem;  // what is wrong with its stored index; empty when it is exact
};

// Reads the blob `digest` of `size` bytes (an indexed size) once: hashes it whole and cuts
// it as its stored index says, comparing that index byte for byte. `buffer` serves the
// reads when there is no stored index to cut by; read progress goes into `progress`.
Result<IndexedBlobCheck> checkIndexedBlob(const std::string& site, const std::string& digest,
                                          int64_t size, std::span<char> buffer,
                                          std::atomic<int64_t>& progress);

}  // namespace morvane::tool
