// SHA-256 as the launcher uses it: lowercase hex digests of files and of bytes, on the
// system's streaming hasher (os/sha256.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "os/sha256.hpp"

namespace morvane {

using Sha256Digest = os::Sha256Digest;
using os::Sha256;

// SHA-256 of `bytes` as 64 lowercase hex characters.
std::string sha256Hex(std::string_view bytes);
// SHA-256 of `bytes` as its 32 bytes.
Sha256Digest sha256Digest(std::string_view bytes);

struct FileDigest {
  std::string SHA256;  // 64 lowercase hex characters
  int64_t Size = 0;    // bytes read
};

// Streams the file through SHA-256; never holds it whole in memory.
Result<FileDigest> HashFile(const std::string& path);

}  // namespace morvane
