// The chunk index of a blob: its content-defined chunks in order, each one's length and
// SHA-256, under the parameters that cut them. Published beside a blob so that a launcher
// holding an older copy of a file fetches only the chunks it lacks. The byte format is in
// docs/chunk-index.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "release/chunker.hpp"
#include "release/hash.hpp"

namespace morvane {

struct ChunkEntry {
  uint32_t length = 0;
  Sha256Digest digest{};

  bool operator==(const ChunkEntry&) const = default;
};

struct ChunkIndex {
  ChunkParams params{};
  std::vector<ChunkEntry> chunks;

  bool operator==(const ChunkIndex&) const = default;
};

// Blobs smaller than this have no index: a whole download costs little more than the
// requests for its pieces.
inline constexpr int64_t chunkIndexMinBlobSize = int64_t{1} << 20;

// The format's fixed parts.
inline constexpr uint32_t chunkIndexVersion = 1;
inline constexpr size_t chunkIndexHeaderBytes = 24;
inline constexpr size_t chunkIndexEntryBytes = 36;

// The exact bytes of `index`.
std::string encodeChunkIndex(const ChunkIndex& index);

// The largest index any blob of `blobSize` bytes can have: what a reader takes from a
// site before it gives up (one entry per smallest chunk the format allows).
int64_t chunkIndexMaxBytes(int64_t blobSize);

// Reads an index of a blob of `blobSize` bytes: version 1, or a whole version 2 index
// (release/fine_index.hpp) of which it gives the chunk level. Refuses (errc::corrupt_file, saying
// what is wrong) anything but the exact form: magic, version, parameters inside the format's
// bounds, the length the count implies, every chunk but the last at least min, none over
// max, none empty, and lengths that add up to `blobSize`. Memory: the entries, whose
// number the blob's size bounds, never what the bytes claim.
Result<ChunkIndex> decodeChunkIndex(std::string_view bytes, int64_t blobSize);

// The index of the stream that `read` yields, cut with `params`.
Result<ChunkIndex> makeChunkIndex(const ChunkParams& params, const ReadFunc& read);
// The index of a file.
Result<ChunkIndex> makeChunkIndexOfFile(const ChunkParams& params, const std::string& path);

// Where each chunk of `index` starts, and after them the blob's size.
std::vector<int64_t> chunkOffsets(const ChunkIndex& index);

}  // namespace morvane
