// Content-defined chunking: where a byte stream is cut so that an edit moves only the cuts
// near it. A gear hash rolls over the bytes and a cut falls where its top bits are zero,
// FastCDC-style with normalisation (a stricter mask before the average size, a looser one
// after it), between a minimum and a maximum length. The rule is fixed by ChunkParams and
// the gear table, both written down in docs/chunk-index.md: the publishing tool and the
// launcher must cut the same bytes the same way, forever, for a given format version.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.hpp"
#include "release/hash.hpp"

namespace morvane {

struct ChunkParams {
  uint32_t min = 16u << 10;
  uint32_t avg = 64u << 10;  // a power of two
  uint32_t max = 256u << 10;

  bool operator==(const ChunkParams&) const = default;
};

// The parameters every new index is written with.
inline constexpr ChunkParams defaultChunkParams{};

// Whether `params` lie inside the bounds an index may name: 4 KiB <= min < avg < max <=
// 16 MiB, avg a power of two. The bounds keep an index small beside its blob (at most one
// entry per 4 KiB) and a chunk small enough to be held in memory while it is checked.
bool validChunkParams(const ChunkParams& params);

// The length of the first chunk of `data`, which must hold at least params.max bytes
// unless it is all that is left of the stream. A chunk is never shorter than min (but the
// stream's last) nor longer than max.
size_t chunkLength(const ChunkParams& params, std::span<const unsigned char> data);

// One chunk of a stream, valid during the callback only.
struct Chunk {
  int64_t offset = 0;
  std::span<const char> bytes;
  Sha256Digest digest{};
};

// Fills `buffer` with up to buffer.size() bytes; 0 at the end of the stream. Called on
// the thread that walks the stream, one read at a time.
using ReadFunc = std::function<Result<size_t>(std::span<char>)>;

// Cuts the stream that `read` yields into chunks and hands each, with its SHA-256, to
// `onChunk` in order. Whatever sizes the reads return, the cuts are the same. Memory stays
// at a buffer of a few max whatever the stream's length. A read's or onChunk's error ends
// the walk and is returned. `read` and `onChunk` run on the calling thread, by turns.
Status forEachChunk(const ChunkParams& params, const ReadFunc& read,
                    const std::function<Status(const Chunk&)>& onChunk);

// forEachChunk over a file's bytes.
Status forEachChunkOfFile(const ChunkParams& params, const std::string& path,
                          const std::function<Status(const Chunk&)>& onChunk);

}  // namespace morvane
