#include "release/hash.hpp"

#include <memory>

#include "os/os.hpp"

namespace morvane {
namespace {

// Large enough that a big file costs few reads, small enough to stay in the CPU's cache
// between the read that fills it and the digest that consumes it.
constexpr size_t hashBufferSize = size_t{1} << 20;

}  // namespace

Sha256Digest sha256Digest(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.digest();
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.hexDigest();
}

Result<FileDigest> HashFile(const std::string& path) {
  auto file = os::File::openRead(path);
  if (!file) return fail(std::move(file.error()));

  // Not value-initialised: every byte is written by a read before the hasher sees it.
  std::unique_ptr<char[]> buffer(new char[hashBufferSize]);
  Sha256 hasher;
  int64_t total = 0;
  for (;;) {
    auto got = file->read(std::span<char>(buffer.get(), hashBufferSize));
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.get(), *got));
    total += static_cast<int64_t>(*got);
  }
  return FileDigest{hasher.hexDigest(), total};
}

}  // namespace morvane
