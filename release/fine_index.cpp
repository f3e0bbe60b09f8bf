/*
 * Builds, writes and reads the two-level index: a fixed head, a table of chunks, then one flat run
 * of sub-chunk entries. Readers go from the outside in: the fixed head gives the length of the
 * chunk table, the chunk table gives each chunk's number of sub-chunks, and those numbers locate
 * and split the flat run. Each level is checked against the one above it before its numbers size a
 * vector or an offset. The running sums in subStart tie the levels together, so they are filled
 * once the chunk list is complete.
 */
#include "release/fine_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/narrow.hpp"
#include "os/os.hpp"
#include "release/index_bytes.hpp"
#include "release/messages.hpp"

namespace morvane {
namespace {

using index_bytes::getU32;
using index_bytes::magic;
using index_bytes::malformed;
namespace fault = release_messages::index_fault;
using index_bytes::putU32;

// Also the divisor in fineIndexMaxBytes, so lowering it raises the size a reader must accept.
constexpr uint32_t smallestSubMin = 512;
constexpr uint64_t smallestChunkMin = 4 << 10;  // as validChunkParams allows

// A negative size counts as an empty blob; cast directly, it would wrap to a huge number and lift
// every bound made from it.
uint64_t blobBytes(int64_t blobSize) {
  return static_cast<uint64_t>(std::max<int64_t>(blobSize, 0));
}

// The most sub-chunks a chunk of `length` bytes can be cut into, and the fewest.
uint64_t mostSubChunks(const ChunkParams& sub, uint32_t length) { return length / sub.min + 1; }
// Rounds up, in 64 bits so that the sum cannot wrap. For a chunk of 10000 bytes with sub.min 1024
// and sub.max 4096, the fewest is 14095 / 4096 = 3 and the most 10000 / 1024 + 1 = 10, the one
// added being the short last piece.
uint64_t fewestSubChunks(const ChunkParams& sub, uint32_t length) {
  return (uint64_t{length} + sub.max - 1) / sub.max;
}

// The fixed head as read. subCount is still only a claim here: decodeFineIndexHead compares it
// with the sum over the chunks.
struct HeadFields {
  ChunkParams params;
  ChunkParams sub;
  uint64_t count = 0;
  uint64_t subCount = 0;
};

// Looks at the fixed head alone and accepts longer input, so it serves both a first short read and
// a whole index.
Result<HeadFields> readHeadFields(std::string_view bytes, int64_t blobSize) {
  if (bytes.size() < fineIndexHeadBytes) return fail(malformed(fault::shorterThanHead()));
  if (std::memcmp(bytes.data(), magic, sizeof magic) != 0)
    return fail(malformed(fault::wrongFormat()));
  if (const uint32_t version = getU32(bytes, 4); version != fineIndexVersion) {
    return fail(malformed(fault::version(version)));
  }
  HeadFields head;
  head.params = {getU32(bytes, 8), getU32(bytes, 12), getU32(bytes, 16)};
  head.sub = {getU32(bytes, 20), getU32(bytes, 24), getU32(bytes, 28)};
  if (!validChunkParams(head.params) || !validSubChunkParams(head.sub, head.params)) {
    return fail(malformed(fault::paramsOutOfRange()));
  }
  head.count = getU32(bytes, 32);
  head.subCount = getU32(bytes, 36);
  const uint64_t blob = blobBytes(blobSize);
  // The parameters are checked first, so min is not zero here. A blob of 1000000 bytes with min
  // 16384 allows 61 + 1 = 62 chunks, and only an empty blob has none. This bound keeps the later
  // resize in proportion to the blob.
  if (head.count > blob / head.params.min + 1 || (head.count == 0) != (blob == 0)) {
    return fail(malformed(fault::pieceCountVsSize()));
  }
  return head;
}

// Also the offset at which the sub-chunk entries begin.
int64_t headLength(uint64_t count) {
  return static_cast<int64_t>(fineIndexHeadBytes + count * fineChunkEntryBytes);
}

// Counts of 3, 2 and 4 give 0, 3, 5, 9: chunk i owns entries subStart[i] up to, not including,
// subStart[i + 1]. The extra last element lets a range end at the last chunk.
void countSubStarts(FineIndexHead& head) {
  head.subStart.resize(head.chunks.size() + 1);
  head.subStart[0] = 0;
  for (size_t i = 0; i < head.chunks.size(); ++i) {
    head.subStart[i + 1] = head.subStart[i] + head.chunks[i].subCount;
  }
}

// Nothing marks where one chunk's entries stop; a reader needs the subCount values to split them.
void putSubs(std::string& out, const std::vector<SubChunkEntry>& subs) {
  for (const auto& sub : subs) {
    putU32(out, sub.length);
    out.append(reinterpret_cast<const char*>(sub.digest.data()), sub.digest.size());
  }
}

}  // namespace

// Keeps the leading bytes of the SHA-256, as many as SubDigest holds.
SubDigest subDigestOf(std::string_view bytes) {
  const Sha256Digest full = sha256Digest(bytes);
  SubDigest digest;
  std::memcpy(digest.data(), full.data(), digest.size());
  return digest;
}

// sub.avg is a power of two above 512, so at least 1024. chunkLength takes its mask widths from
// that, 12 and 8 bits for 1024.
bool validSubChunkParams(const ChunkParams& sub, const ChunkParams& params) {
  return sub.min >= smallestSubMin && sub.min < sub.avg && sub.avg < sub.max &&
         sub.max <= params.min && std::has_single_bit(sub.avg);
}

std::string encodeFineIndex(const FineIndex& index) {
  const FineIndexHead& head = index.head;
  std::string out;
  out.reserve(static_cast<size_t>(headLength(head.chunks.size())) +
              index.subs.size() * subChunkEntryBytes);
  out.append(magic, sizeof magic);
  // The order must match the offsets readHeadFields uses, from 4 for the version to 36 for the
  // sub-chunk count.
  for (uint32_t value :
       {fineIndexVersion, head.params.min, head.params.avg, head.params.max, head.subParams.min,
        head.subParams.avg, head.subParams.max, static_cast<uint32_t>(head.chunks.size()),
        static_cast<uint32_t>(index.subs.size())}) {
    putU32(out, value);
  }
  for (const auto& chunk : head.chunks) {
    putU32(out, chunk.length);
    putU32(out, chunk.subCount);
    out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
  }
  putSubs(out, index.subs);
  return out;
}

// Sub-chunk cuts start afresh at each chunk, so equal chunks have equal tables wherever they stand
// in a blob. The digests are taken inside the callback because the chunk's bytes are valid only
// there.
Result<FineIndex> makeFineIndex(const ChunkParams& params, const ChunkParams& sub,
                                const ReadFunc& read) {
  FineIndex index;
  index.head.params = params;
  index.head.subParams = sub;
  auto walked = forEachChunk(params, read, [&](const Chunk& chunk) -> Status {
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.bytes.data());
    const size_t before = index.subs.size();
    for (size_t at = 0; at < chunk.bytes.size();) {
      // The span reaches the chunk's end, which is what chunkLength asks for when fewer than
      // sub.max bytes remain.
      const size_t length = chunkLength(sub, std::span(bytes + at, chunk.bytes.size() - at));
      index.subs.push_back({static_cast<uint32_t>(length),
                            subDigestOf(std::string_view(chunk.bytes.data() + at, length))});
      at += length;
    }
    // Comes after the inner loop, since the count is the growth of subs: from 5 to 9 entries makes
    // 4.
    index.head.chunks.push_back({static_cast<uint32_t>(chunk.bytes.size()),
                                 static_cast<uint32_t>(index.subs.size() - before), chunk.digest});
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));
  countSubStarts(index.head);
  return index;
}

Result<FineIndex> makeFineIndexOfFile(const ChunkParams& params, const ChunkParams& sub,
                                      const std::string& path) {
  auto file = os::File::openRead(path);
  if (!file) return fail(std::move(file.error()));
  return makeFineIndex(params, sub, [&](std::span<char> buffer) { return file->read(buffer); });
}

// Assumes the smallest chunk min, since the real one is unknown before the head is read: 1 MiB
// gives 256 + 1 = 257 entries.
int64_t fineIndexHeadMaxBytes(int64_t blobSize) {
  return headLength(blobBytes(blobSize) / smallestChunkMin + 1);
}

// Each chunk may end in one short sub-chunk, hence the added chunks: 1 MiB gives 2048 + 257 = 2305
// sub-chunk entries.
int64_t fineIndexMaxBytes(int64_t blobSize) {
  const uint64_t chunks = blobBytes(blobSize) / smallestChunkMin + 1;
  const uint64_t subs = blobBytes(blobSize) / smallestSubMin + chunks;
  return headLength(chunks) + static_cast<int64_t>(subs * subChunkEntryBytes);
}

// Lets fetchSiteIndex ask for the fixed head first and then for exactly the bytes
// decodeFineIndexHead needs.
Result<int64_t> fineIndexHeadLength(std::string_view head, int64_t blobSize) {
  auto fields = readHeadFields(head, blobSize);
  if (!fields) return fail(std::move(fields.error()));
  return headLength(fields->count);
}

Result<FineIndexHead> decodeFineIndexHead(std::string_view bytes, int64_t blobSize) {
  auto fields = readHeadFields(bytes, blobSize);
  if (!fields) return fail(std::move(fields.error()));
  // Must precede the resize and the reads below. Extra bytes are allowed, because decodeFineIndex
  // passes the whole index.
  if (bytes.size() < static_cast<uint64_t>(headLength(fields->count))) {
    return fail(malformed(fault::pieceTableShort()));
  }
  FineIndexHead head;
  head.params = fields->params;
  head.subParams = fields->sub;
  head.chunks.resize(fields->count);
  uint64_t total = 0;
  uint64_t subs = 0;
  for (size_t i = 0; i < head.chunks.size(); ++i) {
    const size_t at = fineIndexHeadBytes + i * fineChunkEntryBytes;
    auto& chunk = head.chunks[i];
    chunk.length = getU32(bytes, at);
    chunk.subCount = getU32(bytes, at + 4);
    std::memcpy(chunk.digest.data(), bytes.data() + at + 8, chunk.digest.size());
    if (!index_bytes::validPieceLength(head.params, chunk.length, i + 1 == head.chunks.size())) {
      return fail(malformed(fault::pieceLength(i)));
    }
    // Bounds the table that decodeSubTables later allocates for this chunk.
    if (chunk.subCount < fewestSubChunks(head.subParams, chunk.length) ||
        chunk.subCount > mostSubChunks(head.subParams, chunk.length)) {
      return fail(malformed(fault::subCountOfPiece(i)));
    }
    total += chunk.length;
    subs += chunk.subCount;
  }
  if (total != blobBytes(blobSize)) return fail(malformed(fault::piecesVsSize()));
  if (subs != fields->subCount) return fail(malformed(fault::subCountMismatch()));
  countSubStarts(head);
  return head;
}

// Needs first <= end <= chunks.size(). With counts 3, 2 and 4, chunk 1 alone starts 3 entries in
// and is 2 entries long. An empty range has length 0, which fine_fetch.cpp relies on when it
// measures gaps between runs.
IndexSpan subTablesSpan(const FineIndexHead& head, size_t first, size_t end) {
  uint64_t before = 0;
  uint64_t upTo = 0;
  if (head.subStart.size() == head.chunks.size() + 1) {
    before = head.subStart[first];
    upTo = head.subStart[end];
  } else {
    // For a head without running sums, such as chunkLevelHead's. upTo first collects only the
    // chunks from first on, so before is added afterwards.
    for (size_t i = 0; i < end; ++i) (i < first ? before : upTo) += head.chunks[i].subCount;
    upTo += before;
  }
  return {headLength(head.chunks.size()) + static_cast<int64_t>(before * subChunkEntryBytes),
          static_cast<int64_t>((upTo - before) * subChunkEntryBytes)};
}

// `bytes` holds just the tables of [first, end), and the result is indexed from first. The range
// is tested before subTablesSpan, which would otherwise index past the chunks.
Result<std::vector<std::vector<SubChunkEntry>>> decodeSubTables(const FineIndexHead& head,
                                                                size_t first, size_t end,
                                                                std::string_view bytes) {
  if (first > end || end > head.chunks.size() ||
      static_cast<int64_t>(bytes.size()) != subTablesSpan(head, first, end).length) {
    return fail(malformed(fault::subTablesLength()));
  }
  std::vector<std::vector<SubChunkEntry>> tables(end - first);
  size_t at = 0;
  for (size_t i = first; i < end; ++i) {
    auto& table = tables[i - first];
    table.resize(head.chunks[i].subCount);
    uint64_t total = 0;
    // `at` runs on from table to table; the length check above ensures that it ends exactly at the
    // end of `bytes`.
    for (size_t k = 0; k < table.size(); ++k, at += subChunkEntryBytes) {
      table[k].length = getU32(bytes, at);
      std::memcpy(table[k].digest.data(), bytes.data() + at + 4, table[k].digest.size());
      if (!index_bytes::validPieceLength(head.subParams, table[k].length, k + 1 == table.size())) {
        return fail(malformed(fault::subLength(i)));
      }
      total += table[k].length;
    }
    if (total != head.chunks[i].length) {
      return fail(malformed(fault::subsVsPiece(i)));
    }
  }
  return tables;
}

Result<FineIndex> decodeFineIndex(std::string_view bytes, int64_t blobSize) {
  auto head = decodeFineIndexHead(bytes, blobSize);
  if (!head) return fail(std::move(head.error()));
  const IndexSpan span = subTablesSpan(*head, 0, head->chunks.size());
  // Unlike the head decoder, this refuses trailing bytes.
  if (static_cast<int64_t>(bytes.size()) != span.offset + span.length) {
    return fail(malformed(fault::lengthVsPieceCount()));
  }
  auto tables =
      decodeSubTables(*head, 0, head->chunks.size(), bytes.substr(narrow<size_t>(span.offset)));
  if (!tables) return fail(std::move(tables.error()));
  FineIndex index{std::move(*head), {}};
  index.subs.reserve(static_cast<size_t>(span.length) / subChunkEntryBytes);
  // Joins the tables in chunk order, so head.subStart indexes the flat list.
  for (auto& table : *tables) index.subs.insert(index.subs.end(), table.begin(), table.end());
  return index;
}

ChunkIndex topLevel(const FineIndexHead& head) {
  ChunkIndex index;
  index.params = head.params;
  index.chunks.reserve(head.chunks.size());
  for (const auto& chunk : head.chunks) index.chunks.push_back({chunk.length, chunk.digest});
  return index;
}

// The reverse of topLevel. Sub-chunk counts are 0 and subStart stays empty, so subTablesSpan finds
// zero length for any range.
FineIndexHead chunkLevelHead(const ChunkIndex& index) {
  FineIndexHead head;
  head.params = index.params;
  head.chunks.reserve(index.chunks.size());
  for (const auto& chunk : index.chunks) head.chunks.push_back({chunk.length, 0, chunk.digest});
  return head;
}

}  // namespace morvane
