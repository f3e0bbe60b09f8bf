#include "release/chunk_index.hpp"

#include <algorithm>
#include <cstring>

#include "os/os.hpp"
#include "release/fine_index.hpp"
#include "release/index_bytes.hpp"
#include "release/messages.hpp"

namespace morvane {
namespace {

using index_bytes::getU32;
using index_bytes::magic;
using index_bytes::malformed;
namespace fault = release_messages::index_fault;
using index_bytes::putU32;

}  // namespace

std::string encodeChunkIndex(const ChunkIndex& index) {
  std::string out;
  out.reserve(chunkIndexHeaderBytes + index.chunks.size() * chunkIndexEntryBytes);
  out.append(magic, sizeof magic);
  putU32(out, chunkIndexVersion);
  putU32(out, index.params.min);
  putU32(out, index.params.avg);
  putU32(out, index.params.max);
  putU32(out, static_cast<uint32_t>(index.chunks.size()));
  for (const auto& chunk : index.chunks) {
    putU32(out, chunk.length);
    out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
  }
  return out;
}

int64_t chunkIndexMaxBytes(int64_t blobSize) {
  // Equal to the lowest Min that validChunkParams accepts; a 1 MiB blob thus allows 257 entries,
  // or 9276 bytes.
  constexpr int64_t smallestMin = 4 << 10;
  const int64_t entries = std::max<int64_t>(blobSize, 0) / smallestMin + 1;
  return static_cast<int64_t>(chunkIndexHeaderBytes) +
         entries * static_cast<int64_t>(chunkIndexEntryBytes);
}

Result<ChunkIndex> decodeChunkIndex(std::string_view bytes, int64_t blobSize) {
  if (bytes.size() < chunkIndexHeaderBytes) return fail(malformed(fault::shorterThanHead()));
  if (std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
    return fail(malformed(fault::wrongFormat()));
  }
  if (const uint32_t version = getU32(bytes, 4); version != chunkIndexVersion) {
    if (version != fineIndexVersion) return fail(malformed(fault::version(version)));
    auto fine = decodeFineIndex(bytes, blobSize);
    if (!fine) return fail(std::move(fine.error()));
    return topLevel(fine->head);
  }
  ChunkIndex index;
  index.params = {getU32(bytes, 8), getU32(bytes, 12), getU32(bytes, 16)};
  if (!validChunkParams(index.params)) return fail(malformed(fault::paramsOutOfRange()));
  const uint64_t count = getU32(bytes, 20);
  if ((bytes.size() - chunkIndexHeaderBytes) != count * chunkIndexEntryBytes) {
    return fail(malformed(fault::lengthVsPieceCount()));
  }
  // The blob's size bounds how many chunks it can have, so a count that claims more is
  // refused before anything is reserved for it.
  const auto blob = static_cast<uint64_t>(std::max<int64_t>(blobSize, 0));
  if (count > blob / index.params.min + 1 || (count == 0) != (blob == 0)) {
    return fail(malformed(fault::pieceCountVsSize()));
  }
  index.chunks.resize(count);
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = chunkIndexHeaderBytes + i * chunkIndexEntryBytes;
    auto& chunk = index.chunks[i];
    chunk.length = getU32(bytes, at);
    std::memcpy(chunk.digest.data(), bytes.data() + at + 4, chunk.digest.size());
    const bool last = i + 1 == count;
    if (!index_bytes::validPieceLength(index.params, chunk.length, last)) {
      return fail(malformed(fault::pieceLength(i)));
    }
    total += chunk.length;
  }
  if (total != blob) return fail(malformed(fault::piecesVsSize()));
  return index;
}

Result<ChunkIndex> makeChunkIndex(const ChunkParams& params, const ReadFunc& read) {
  ChunkIndex index;
  index.params = params;
  auto walked = forEachChunk(params, read, [&](const Chunk& chunk) -> Status {
    index.chunks.push_back({static_cast<uint32_t>(chunk.bytes.size()), chunk.digest});
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));
  return index;
}

Result<ChunkIndex> makeChunkIndexOfFile(const ChunkParams& params, const std::string& path) {
  auto file = os::File::openRead(path);
  if (!file) return fail(std::move(file.error()));
  return makeChunkIndex(params, [&](std::span<char> buffer) { return file->read(buffer); });
}

std::vector<int64_t> chunkOffsets(const ChunkIndex& index) {
  std::vector<int64_t> offsets;
  offsets.reserve(index.chunks.size() + 1);
  int64_t at = 0;
  for (const auto& chunk : index.chunks) {
    offsets.push_back(at);
    at += chunk.length;
  }
  offsets.push_back(at);
  return offsets;
}

}  // namespace morvane
