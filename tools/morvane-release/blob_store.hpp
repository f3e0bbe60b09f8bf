// The site's content-addressed store: a folder of files named by the SHA-256 of their
// bytes. A blob appears under its name only whole: it is written under a temporary name
// (hidden, beginning with ".") and renamed once its digest is known, so a server reading
// the folder never hands out half a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "release/hash.hpp"

namespace morvane::tool {

// Streams the file at `path` through SHA-256 using the caller's `buffer` (so that a
// worker reuses one buffer for thousands of files). Each chunk read is added to
// `progress` when it is given. Symbolic links and anything but regular files are refused.
Result<FileDigest> hashFileWith(const std::string& path, std::span<char> buffer,
                                std::atomic<int64_t>* progress = nullptr);

class BlobStore {
 public:
  explicit BlobStore(std::string dir);

  const std::string& dir() const noexcept { return dir_; }
  std::string pathOf(std::string_view digest) const;
  // Whether the blob is there as a regular file of `size` bytes. Its bytes are not read:
  // a blob is only ever renamed into place whole, under the digest of what was written.
  bool has(std::string_view digest, int64_t size) const;

  struct Stored {
    std::string sha256;
    int64_t size = 0;
    bool written = false;  // false when the store already held these bytes
  };

  // Reads the file at `path` once, hashing its bytes and copying them into a temporary
  // file of the store in the same pass, then renames that file to the digest. When the
  // blob is already there with the same size the copy is dropped and the blob left
  // untouched. On any failure the temporary file is removed.
  Result<Stored> put(const std::string& path, std::span<char> buffer,
                     std::atomic<int64_t>* progress = nullptr);

  // Fills `buffer` with the next bytes of a stream; 0 at its end.
  using Reader = std::function<Result<size_t>(std::span<char>)>;
  // As put, for bytes that `read` yields (a pack made of other blobs).
  Result<Stored> putStream(const Reader& read, std::span<char> buffer,
                           std::atomic<int64_t>* progress = nullptr);

 private:
  std::string temporaryName();

  std::string dir_;
  std::atomic<uint64_t> sequence_{0};
};

}  // namespace morvane::tool
