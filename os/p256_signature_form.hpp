// The one form of an ECDSA P-256 signature both systems read alike: strict DER,
// SEQUENCE { INTEGER r, INTEGER s } with nothing after it, each number positive and written
// without a leading zero byte beyond the one a set top bit needs. OpenSSL reads only that
// form; BCrypt takes r and s as 32 big-endian bytes each, so Windows unpacks it here.
#pragma once

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "os/p256_key_form.hpp"

namespace morvane::os {

// Reads one DER INTEGER at the front of `der` into `out`, right-aligned in 32 bytes, and
// takes it off `der`.
inline bool readP256Integer(std::string_view& der, unsigned char* out) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x02) return false;
  const size_t length = static_cast<unsigned char>(der[1]);
  if (length == 0 || length > 0x7f || der.size() < 2 + length) return false;
  std::string_view value = der.substr(2, length);
  der.remove_prefix(2 + length);
  const auto first = static_cast<unsigned char>(value[0]);
  if (first & 0x80) return false;
  if (first == 0 && value.size() > 1) {
    if (!(static_cast<unsigned char>(value[1]) & 0x80)) return false;
    value.remove_prefix(1);
  }
  if (value.size() > p256CoordinateSize) return false;
  std::memset(out, 0, p256CoordinateSize);
  std::memcpy(out + p256CoordinateSize - value.size(), value.data(), value.size());
  return true;
}

// r || s of a signature in that form; nothing for anything else.
inline std::optional<std::array<unsigned char, 2 * p256CoordinateSize>> p256RawSignature(
    std::string_view der) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) return std::nullopt;
  const size_t length = static_cast<unsigned char>(der[1]);
  if (length > 0x7f || der.size() != 2 + length) return std::nullopt;
  der.remove_prefix(2);
  std::array<unsigned char, 2 * p256CoordinateSize> raw{};
  if (!readP256Integer(der, raw.data()) || !readP256Integer(der, raw.data() + p256CoordinateSize) ||
      !der.empty()) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace morvane::os
