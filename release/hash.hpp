// SHA-256 as the launcher uses it: lowercase hex digests of files and of bytes.
// OpenSSL's EVP on Linux, BCrypt on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane {

// A SHA-256 digest as its 32 bytes.
using Sha256Digest = std::array<unsigned char, 32>;

// A streaming SHA-256.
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
  std::string hexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// SHA-256 of `bytes` as 64 lowercase hex characters.
std::string sha256Hex(std::string_view bytes);
// SHA-256 of `bytes` as its 32 bytes.
Sha256Digest sha256Digest(std::string_view bytes);

// Two lowercase hex digits per byte, high half first: the one spelling of every digest.
std::string lowerHex(std::span<const unsigned char> bytes);

struct FileDigest {
  std::string SHA256;  // 64 lowercase hex characters
  int64_t Size = 0;    // bytes read
};

// Streams the file through SHA-256; never holds it whole in memory.
Result<FileDigest> HashFile(const std::string& path);

}  // namespace morvane
