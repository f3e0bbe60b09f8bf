// The one form of a release key both systems read alike: the DER SubjectPublicKeyInfo of
// a P-256 key with an uncompressed point, what `openssl pkey -pubout -outform DER` writes.
#pragma once

#include <cstring>
#include <string_view>

namespace morvane::os {

inline constexpr size_t p256CoordinateSize = 32;

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 04 X Y } } up to X.
inline constexpr unsigned char p256SpkiPrefix[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// Whether `der` has that form; whether the point lies on the curve is the crypto
// library's to say.
inline bool hasP256KeyForm(std::string_view der) {
  return der.size() == sizeof p256SpkiPrefix + 2 * p256CoordinateSize &&
         std::memcmp(der.data(), p256SpkiPrefix, sizeof p256SpkiPrefix) == 0;
}

}  // namespace morvane::os
