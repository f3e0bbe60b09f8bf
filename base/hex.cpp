/*
 * Looks up each half byte in a digit table, so 0x0A gives "0a" and no bytes give an empty string.
 */
#include "base/hex.hpp"

namespace morvane {

std::string lowerHex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace morvane
