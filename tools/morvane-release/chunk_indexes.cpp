/*
 * Builds the stored index of a site blob and later proves one by cutting the blob again with the
 * parameters that index records, then comparing the encoded bytes. A check goes from readIndex,
 * which settles the format version and keeps the raw bytes beside the decoded form, to recut,
 * which pulls the blob through HashingReader, so the digest, the size and the fresh index come
 * from the same reads. An index that cannot be read or decoded is reported as a problem in the
 * result, while a blob that cannot be read fails the call.
 */
#include "tools/morvane-release/chunk_indexes.hpp"

#include <algorithm>
#include <optional>

#include "os/os.hpp"
#include "release/fine_index.hpp"
#include "release/index_bytes.hpp"
#include "tools/morvane-release/blob_store.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {
namespace {

// A reader of the blob's bytes that hashes them whole on the way to the chunker.
struct HashingReader {
  // References, so the digest and size gather in the caller's objects even when the reader is
  // wrapped as a ReadFunc; those objects must outlive it.
  os::File& file;
  Sha256& hasher;
  int64_t& total;
  std::atomic<int64_t>& progress;

  Result<size_t> operator()(std::span<char> buffer) const {
    auto got = file.read(buffer);
    if (!got) return got;
    hasher.update(std::string_view(buffer.data(), *got));
    total += static_cast<int64_t>(*got);
    progress.fetch_add(static_cast<int64_t>(*got), std::memory_order_relaxed);
    return got;
  }
};

// An index as the site holds it: version 1 (sites published before the second level) or 2.
struct StoredIndex {
  std::string bytes;
  ChunkIndex index;
  std::optional<ChunkParams> subParams;  // version 2's
};

// The version is the four bytes at offset 4. Shorter input gives 0, which sends readIndex to
// decodeChunkIndex to accept or refuse it.
uint32_t versionOf(std::string_view bytes) {
  return bytes.size() < 8 ? 0 : index_bytes::getU32(bytes, 4);
}

// The exact bytes the stored index should have, cut again from the blob that `read` yields.
Result<std::string> recut(const StoredIndex& stored, const ReadFunc& read) {
  // The stored version picks the encoder; a version 1 index encoded as version 2 could never
  // compare equal.
  if (stored.subParams) {
    auto index = makeFineIndex(stored.index.params, *stored.subParams, read);
    if (!index) return fail(std::move(index.error()));
    return encodeFineIndex(*index);
  }
  auto index = makeChunkIndex(stored.index.params, read);
  if (!index) return fail(std::move(index.error()));
  return encodeChunkIndex(*index);
}

Result<StoredIndex> readIndex(const std::string& site, const std::string& digest, int64_t size) {
  const std::string path = indexFile(site, digest);
  // lstat looks at the name itself, so a symbolic link is refused below. The size limit is the
  // larger of the two formats' because the version is known only after reading.
  auto info = os::lstatFile(path);
  if (!info)
    return fail(makeError(errc::corrupt_file, "no chunk index: " + info.error().message()));
  // Looked at before reading, so a stray huge file costs no memory.
  if (!info->isRegular ||
      info->size > std::max(chunkIndexMaxBytes(size), fineIndexMaxBytes(size))) {
    return fail(makeError(errc::corrupt_file, "its chunk index " + path + " is not an index"));
  }
  auto bytes = os::readFile(path);
  if (!bytes) return fail(std::move(bytes.error()));
  if (versionOf(*bytes) == fineIndexVersion) {
    auto fine = decodeFineIndex(*bytes, size);
    if (!fine) return fail(std::move(fine.error()));
    return StoredIndex{std::move(*bytes), topLevel(fine->head), fine->head.subParams};
  }
  auto index = decodeChunkIndex(*bytes, size);
  if (!index) return fail(std::move(index.error()));
  return StoredIndex{std::move(*bytes), std::move(*index), std::nullopt};
}

}  // namespace

Result<bool> writeIndex(const std::string& site, const std::string& digest) {
  const std::string path = indexFile(site, digest);
  // Presence is enough here: the content of an existing index is judged by checkIndexedBlob, not
  // on writing.
  if (auto info = os::lstatFile(path); info && info->isRegular) return false;
  auto index =
      makeFineIndexOfFile(defaultChunkParams, defaultSubChunkParams, blobFile(site, digest));
  if (!index) return fail(std::move(index.error()));
  auto made = os::makeDirs(indexDir(site));
  if (!made) return fail(std::move(made.error()));
  auto written = os::replaceFile(path, encodeFineIndex(*index), 0644);
  if (!written) return fail(std::move(written.error()));
  return true;
}

Result<IndexedBlobCheck> checkIndexedBlob(const std::string& site, const std::string& digest,
                                          int64_t size, std::span<char> buffer,
                                          std::atomic<int64_t>& progress) {
  IndexedBlobCheck check;
  auto stored = readIndex(site, digest, size);
  if (!stored) {
    check.problem = stored.error().message();
    // Without a usable index there is nothing to cut by, but the caller still gets the blob's
    // digest and size from a plain hash.
    auto hashed = hashFileWith(blobFile(site, digest), buffer, &progress);
    if (!hashed) return fail(std::move(hashed.error()));
    check.blob = std::move(*hashed);
    return check;
  }
  auto file = os::File::openRead(blobFile(site, digest));
  if (!file) return fail(std::move(file.error()));
  Sha256 hasher;
  // check.blob.Size is passed as the running total. The hasher is fed only while recut reads, so
  // the digest must be taken after it.
  auto recutBytes = recut(*stored, HashingReader{*file, hasher, check.blob.Size, progress});
  if (!recutBytes) return fail(std::move(recutBytes.error()));
  if (*recutBytes != stored->bytes) {
    check.problem = "its chunk index does not match its bytes";
  }
  check.blob.SHA256 = hasher.hexDigest();
  return check;
}

}  // namespace morvane::tool
