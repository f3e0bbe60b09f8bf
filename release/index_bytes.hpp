// The pieces both chunk index formats are made of: little-endian integers, the magic, and
// the one kind of error a malformed index gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "release/chunker.hpp"
#include "release/messages.hpp"

namespace morvane::index_bytes {

inline constexpr char magic[4] = {'M', 'V', 'C', 'X'};

inline void putU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// `at` + 4 must lie within `bytes`.
inline uint32_t getU32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

inline Error malformed(std::string_view what) {
  return makeError(errc::corrupt_file, release_messages::chunkIndexDamaged(what));
}

// A piece of a cut stream may not be empty nor longer than max, and only the last may be
// shorter than min.
inline bool validPieceLength(const ChunkParams& params, uint32_t length, bool last) {
  return length != 0 && length <= params.max && (last || length >= params.min);
}

}  // namespace morvane::index_bytes
