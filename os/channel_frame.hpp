// The frame of a message on the home's channel, the same on both platforms: a 4-byte
// little-endian length, then the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::os {

inline constexpr size_t frameHeader = 4;

inline std::string frameMessage(std::string_view message) {
  const auto n = static_cast<uint32_t>(message.size());
  std::string frame{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                    static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
  frame += message;
  return frame;
}

inline uint32_t frameLength(const std::array<char, frameHeader>& header) {
  uint32_t n = 0;
  for (size_t i = frameHeader; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(header[i]);
  return n;
}

// Reads one frame through `readUpTo(out, size)`, which gives how many bytes it read (fewer
// than `size` only when the other side hung up). A length over `limit` is errc::too_large
// and nothing more is read.
template <class ReadUpTo>
Result<std::string> readFrame(ReadUpTo readUpTo, size_t limit, const std::string& what) {
  const auto hungUp = [&] {
    return makeError(errc::not_responding, what + ": the other side hung up");
  };
  std::array<char, frameHeader> header{};
  Result<size_t> got = readUpTo(header.data(), header.size());
  if (!got) return fail(got.error());
  if (*got != header.size()) return fail(hungUp());
  const uint32_t length = frameLength(header);
  if (length > limit) {
    return fail(
        makeError(errc::too_large, what + ": a message of " + std::to_string(length) + " bytes"));
  }
  std::string message(length, '\0');
  got = readUpTo(message.data(), message.size());
  if (!got) return fail(got.error());
  if (*got != length) return fail(hungUp());
  return message;
}

}  // namespace morvane::os
