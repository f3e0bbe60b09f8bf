// The chunk index with a second, finer level (format version 2): the chunks of version 1,
// and for each chunk a table of the small content-defined sub-chunks it is cut into, cut
// afresh from the chunk's first byte. The tables follow the chunk table in the same file,
// so a launcher reads the head and the chunk table, and then by Range only the tables of
// the chunks its seeds lack: a small edit inside a 64 KiB chunk then costs a few KiB, not
// the chunk. The byte format is in docs/chunk-index.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "release/chunk_index.hpp"
#include "release/chunker.hpp"

namespace morvane {

// A sub-chunk is named by the first 16 bytes of its SHA-256: enough to find it in a seed
// and to check it (a second preimage of 128 bits is out of reach), at 20 bytes an entry
// instead of 36, which is most of the second level's cost.
using SubDigest = std::array<unsigned char, 16>;
SubDigest subDigestOf(std::string_view bytes);

struct SubChunkEntry {
  uint32_t length = 0;
  SubDigest digest{};

  bool operator==(const SubChunkEntry&) const = default;
};

struct FineChunkEntry {
  uint32_t length = 0;
  uint32_t subCount = 0;  // how many sub-chunks the chunk is cut into
  Sha256Digest digest{};

  bool operator==(const FineChunkEntry&) const = default;
};

// What a launcher reads first: the parameters and the chunk table.
struct FineIndexHead {
  ChunkParams params{};     // the chunks'
  ChunkParams subParams{};  // the sub-chunks'
  std::vector<FineChunkEntry> chunks;
  // How many sub-chunks come before each chunk's, and after the last all of them: where
  // each table lies. Filled by the decoder and makeFineIndex; left empty, it is counted.
  std::vector<uint64_t> subStart;

  bool operator==(const FineIndexHead&) const = default;
};

// A whole version-2 index, as publish writes it: the head, then every chunk's sub-chunks
// in chunk order.
struct FineIndex {
  FineIndexHead head;
  std::vector<SubChunkEntry> subs;

  bool operator==(const FineIndex&) const = default;
};

// The sub-chunk parameters every new index is written with. Chosen by measuring what a
// launcher fetches (missing bytes + index bytes + range headers) on an archive with small
// edits, a Java module image and a game's data archive: 2 KiB fetched less than 4 or 8 KiB
// on all three, the larger table it needs costing less than the bytes it saves.
inline constexpr ChunkParams defaultSubChunkParams{512, 2u << 10, 8u << 10};

inline constexpr uint32_t fineIndexVersion = 2;
inline constexpr size_t fineIndexHeadBytes = 40;
inline constexpr size_t fineChunkEntryBytes = 40;
inline constexpr size_t subChunkEntryBytes = 20;

// Whether `sub` may cut chunks cut by `params`: 512 <= min < avg < max <= params.min, avg
// a power of two, so a sub-chunk is never longer than the shortest chunk.
bool validSubChunkParams(const ChunkParams& sub, const ChunkParams& params);

std::string encodeFineIndex(const FineIndex& index);

// The index of the stream `read` yields: cut with `params`, each chunk cut again with `sub`.
Result<FineIndex> makeFineIndex(const ChunkParams& params, const ChunkParams& sub,
                                const ReadFunc& read);
Result<FineIndex> makeFineIndexOfFile(const ChunkParams& params, const ChunkParams& sub,
                                      const std::string& path);

// How many bytes the head and chunk table take, read from the first fineIndexHeadBytes of
// an index of a blob of `blobSize` bytes; refuses a head that is not version 2 or claims
// more chunks than the blob can have. Never more than fineIndexHeadMaxBytes(blobSize).
Result<int64_t> fineIndexHeadLength(std::string_view head, int64_t blobSize);
int64_t fineIndexHeadMaxBytes(int64_t blobSize);

// Decodes the head and chunk table from `bytes`, which may go on past them (the rest is
// not looked at). Refuses (errc::corrupt_file) all but the exact form: the chunk rules of
// version 1, sub-chunk parameters within validSubChunkParams, and per chunk a number of
// sub-chunks its length allows under them.
Result<FineIndexHead> decodeFineIndexHead(std::string_view bytes, int64_t blobSize);

// The largest whole version-2 index a blob of `blobSize` bytes can have.
int64_t fineIndexMaxBytes(int64_t blobSize);

// Decodes a whole version-2 index: the head, and exactly the tables it announces.
Result<FineIndex> decodeFineIndex(std::string_view bytes, int64_t blobSize);

// Where in the index file the tables of chunks [first, end) lie: one range, since they
// are stored in chunk order.
struct IndexSpan {
  int64_t offset = 0;
  int64_t length = 0;
};
IndexSpan subTablesSpan(const FineIndexHead& head, size_t first, size_t end);

// Decodes the tables of chunks [first, end) from exactly the bytes of their span: one
// table per chunk, each with the chunk's count of entries, lengths within the sub-chunk
// bounds (only a chunk's last sub-chunk may be short) adding up to the chunk's length.
Result<std::vector<std::vector<SubChunkEntry>>> decodeSubTables(const FineIndexHead& head,
                                                                size_t first, size_t end,
                                                                std::string_view bytes);

// The chunk level alone, as version 1 readers use it.
ChunkIndex topLevel(const FineIndexHead& head);
// A version 1 index as a head without a second level.
FineIndexHead chunkLevelHead(const ChunkIndex& index);

}  // namespace morvane
