// The chunk index of bytes held in memory, as publish writes it for a blob, for tests that
// serve a blob and its index. Header-only: the Windows test programs use it too.
#pragma once

#include <algorithm>
#include <string>

#include "release/chunk_index.hpp"

namespace morvane::test {

inline Result<ChunkIndex> indexOfBytes(const std::string& bytes) {
  size_t at = 0;
  return makeChunkIndex(defaultChunkParams, [&](std::span<char> buffer) -> Result<size_t> {
    const size_t n = std::min(buffer.size(), bytes.size() - at);
    std::copy_n(bytes.data() + at, n, buffer.data());
    at += n;
    return n;
  });
}

}  // namespace morvane::test
