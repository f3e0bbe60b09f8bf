// A streaming SHA-256 on the system's own implementation: OpenSSL's EVP on Linux, CNG
// (BCrypt) on Windows; both use the CPU's SHA extensions where they are there.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace morvane::os {

// A SHA-256 digest as its 32 bytes.
using Sha256Digest = std::array<unsigned char, 32>;

// Either implementation aborts the process when the system cannot hash at all (its
// provider missing, memory gone): a launcher that cannot hash cannot verify anything.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest's bytes; the hasher is done afterwards.
  Sha256Digest digest();
  // The digest as 64 lowercase hex characters; the hasher is done afterwards.
  std::string hexDigest() { return lowerHex(digest()); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::os
