// A P-256 signing key made by Windows CNG, for the Windows tests of signed releases: the
// public key in the trailer's form and DER signatures as `openssl dgst -sha256 -sign`
// writes them (BCrypt signs as raw r || s, which is turned into DER here).
#pragma once

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "os/p256_key_form.hpp"

namespace morvane::test {

class BcryptSigner {
 public:
  BcryptSigner() {
    check(BCryptOpenAlgorithmProvider(&ecdsa_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0));
    check(BCryptOpenAlgorithmProvider(&sha256_, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    check(BCryptGenerateKeyPair(ecdsa_, &key_, 256, 0));
    check(BCryptFinalizeKeyPair(key_, 0));
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 2 * os::p256CoordinateSize];
    ULONG length = 0;
    check(BCryptExportKey(key_, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &length, 0));
    der_.assign(reinterpret_cast<const char*>(os::p256SpkiPrefix), sizeof os::p256SpkiPrefix);
    der_.append(reinterpret_cast<const char*>(blob) + sizeof(BCRYPT_ECCKEY_BLOB),
                2 * os::p256CoordinateSize);
  }
  ~BcryptSigner() {
    if (key_) BCryptDestroyKey(key_);
    if (sha256_) BCryptCloseAlgorithmProvider(sha256_, 0);
    if (ecdsa_) BCryptCloseAlgorithmProvider(ecdsa_, 0);
  }
  BcryptSigner(const BcryptSigner&) = delete;
  BcryptSigner& operator=(const BcryptSigner&) = delete;

  std::string publicKeyBase64() const { return encodeBase64(der_); }

  std::string sign(std::string_view data) const {
    unsigned char digest[32];
    check(BCryptHash(sha256_, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                     static_cast<ULONG>(data.size()), digest, sizeof digest));
    unsigned char raw[2 * os::p256CoordinateSize];
    ULONG length = 0;
    check(BCryptSignHash(key_, nullptr, digest, sizeof digest, raw, sizeof raw, &length, 0));
    const std::string r = derInteger(raw, os::p256CoordinateSize);
    const std::string s = derInteger(raw + os::p256CoordinateSize, os::p256CoordinateSize);
    return std::string("\x30", 1) + static_cast<char>(r.size() + s.size()) + r + s;
  }

 private:
  static void check(NTSTATUS status) {
    if (status < 0) throw std::runtime_error("BCrypt failed");
  }

  // The shortest positive DER INTEGER of the big-endian number.
  static std::string derInteger(const unsigned char* bytes, size_t size) {
    size_t skip = 0;
    while (skip + 1 < size && bytes[skip] == 0) ++skip;
    std::string value(reinterpret_cast<const char*>(bytes) + skip, size - skip);
    if (static_cast<unsigned char>(value[0]) & 0x80) value.insert(0, 1, '\0');
    return std::string("\x02", 1) + static_cast<char>(value.size()) + value;
  }

  BCRYPT_ALG_HANDLE ecdsa_ = nullptr;
  BCRYPT_ALG_HANDLE sha256_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  std::string der_;
};

}  // namespace morvane::test
