// A chunk index as a site may send it, for a blob whose size the manifest gives (the
// input's first four bytes): decoding takes exactly the documented form, so whatever it
// accepts is written back byte for byte, its chunks cover the blob exactly, and it is never
// longer than the most an index of that blob may cost; anything else is a short error.
#include <cstdint>
#include <cstring>

#include "release/chunk_index.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {

void one(std::string_view input) {
  uint32_t blobSize = 0;
  if (input.size() < sizeof blobSize) return;
  std::memcpy(&blobSize, input.data(), sizeof blobSize);
  const std::string_view bytes = input.substr(sizeof blobSize);

  auto index = decodeChunkIndex(bytes, blobSize);
  if (!index) {
    require(index.error().message().size() < maxErrorBytes, "an error message stays short");
    return;
  }
  require(encodeChunkIndex(*index) == bytes, "an accepted index is written back byte for byte");
  require(static_cast<int64_t>(bytes.size()) <= chunkIndexMaxBytes(blobSize),
          "an accepted index costs no more than its blob allows");
  const std::vector<int64_t> offsets = chunkOffsets(*index);
  require(!offsets.empty() && offsets.back() == blobSize, "the chunks cover the blob exactly");
  for (size_t i = 0; i < index->Chunks.size(); ++i) {
    const uint32_t length = index->Chunks[i].Length;
    require(length > 0 && length <= index->Params.Max, "no chunk is empty or over Max");
    require(i + 1 == index->Chunks.size() || length >= index->Params.Min,
            "every chunk but the last is at least Min");
  }
}

}  // namespace morvane::fuzz
