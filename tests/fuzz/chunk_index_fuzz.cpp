// A chunk index as a site may send it, for a blob whose size the manifest gives (the
// input's first four bytes), read as either version: decoding takes exactly the documented
// form, so whatever it accepts is written back byte for byte, its chunks (and each chunk's
// sub-chunks) cover the blob exactly, and what a reader takes before the sub-chunk tables
// is never longer than the most an index of that blob may cost; anything else is a short
// error.
#include <cstdint>
#include <cstring>

#include "release/chunk_index.hpp"
#include "release/fine_index.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {
namespace {

void fine(std::string_view bytes, uint32_t blobSize) {
  auto head = decodeFineIndexHead(bytes, blobSize);
  auto index = decodeFineIndex(bytes, blobSize);
  if (!head) {
    require(head.error().message().size() < maxErrorBytes, "an error message stays short");
    require(!index, "no whole index without its head");
    return;
  }
  auto length = fineIndexHeadLength(bytes, blobSize);
  require(length && *length <= fineIndexHeadMaxBytes(blobSize),
          "the head costs no more than its blob allows");
  int64_t total = 0;
  for (const auto& chunk : head->chunks) total += chunk.length;
  require(total == blobSize, "the chunks cover the blob exactly");
  if (!index) {
    require(index.error().message().size() < maxErrorBytes, "an error message stays short");
    return;
  }
  require(encodeFineIndex(*index) == bytes, "an accepted index is written back byte for byte");
  require(static_cast<int64_t>(bytes.size()) <= fineIndexMaxBytes(blobSize),
          "an accepted index costs no more than its blob allows");
  require(index->head == *head, "the head read alone is the whole index's");
  size_t next = 0;
  for (const auto& chunk : head->chunks) {
    int64_t covered = 0;
    for (size_t k = 0; k < chunk.subCount; ++k) covered += index->subs.at(next++).length;
    require(covered == chunk.length, "each chunk's sub-chunks cover it exactly");
  }
}

}  // namespace

void one(std::string_view input) {
  uint32_t blobSize = 0;
  if (input.size() < sizeof blobSize) return;
  std::memcpy(&blobSize, input.data(), sizeof blobSize);
  const std::string_view bytes = input.substr(sizeof blobSize);
  fine(bytes, blobSize);
  auto fineIndex = decodeFineIndex(bytes, blobSize);

  auto index = decodeChunkIndex(bytes, blobSize);
  if (!index) {
    require(index.error().message().size() < maxErrorBytes, "an error message stays short");
    return;
  }
  if (fineIndex) {
    require(*index == topLevel(fineIndex->head), "a version 2 index reads as its chunk level");
  } else {
    require(encodeChunkIndex(*index) == bytes, "an accepted index is written back byte for byte");
    require(static_cast<int64_t>(bytes.size()) <= chunkIndexMaxBytes(blobSize),
            "an accepted index costs no more than its blob allows");
  }
  const std::vector<int64_t> offsets = chunkOffsets(*index);
  require(!offsets.empty() && offsets.back() == blobSize, "the chunks cover the blob exactly");
  for (size_t i = 0; i < index->chunks.size(); ++i) {
    const uint32_t length = index->chunks[i].length;
    require(length > 0 && length <= index->params.max, "no chunk is empty or over Max");
    require(i + 1 == index->chunks.size() || length >= index->params.min,
            "every chunk but the last is at least Min");
  }
}

}  // namespace morvane::fuzz
