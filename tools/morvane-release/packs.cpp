/*
 * Joins small files into packs, stores each pack as a blob with an index beside it, and checks
 * packs that are already stored. planPacks chooses the members, and writePacks reuses a known pack
 * with the same index or streams the members' blobs into a new one, which must therefore already
 * be in the store. For checking, readPackIndex bounds and decodes the index, and PackReading takes
 * the pack's bytes in order and compares each file and the whole. The check functions answer with
 * a text, which is empty when nothing is wrong.
 */
#include "tools/morvane-release/packs.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "os/os.hpp"
#include "tools/morvane-release/blob_store.hpp"
#include "tools/morvane-release/parallel_for.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {
namespace {

// 1 MiB. Each worker that writes a pack allocates one such buffer and keeps it for its later
// packs.
constexpr size_t bufferSize = size_t{1} << 20;

// Whether the pack may end after this file: the chance grows with the file's bytes, so
// that packs average minBytes + meanExtraBytes whatever the files' sizes.
bool endsPack(const File& file, const PackRule& rule) {
  // The path is hashed, not the contents, so a file edited without a change of size gives the same
  // answer in the next release. With meanExtraBytes 1000, a file of 250 bytes ends a pack for a
  // quarter of all hash values, and one of 1000 bytes or more always does. Testing that limit
  // first also keeps bar * size from overflowing. meanExtraBytes is a divisor and must not be 0.
  const Sha256Digest hash = sha256Digest(file.Path);
  uint64_t value = 0;
  std::memcpy(&value, hash.data(), sizeof value);
  const uint64_t bar = UINT64_MAX / static_cast<uint64_t>(rule.meanExtraBytes);
  const auto size = static_cast<uint64_t>(file.Size);
  return size >= static_cast<uint64_t>(rule.meanExtraBytes) || value < bar * size;
}

// Yields the members' bytes one after another from the blob store, refusing a member
// whose blob is not exactly its size.
class MemberReader {
 public:
  MemberReader(const BlobStore& store, const std::vector<File>& members)
      : store_(store), members_(members) {}

  // Returns 0 only when all members are done. The end of a single blob closes it and goes round
  // the loop to open the next, so the consumer never mistakes a member's end for the end of the
  // pack.
  Result<size_t> operator()(std::span<char> buffer) {
    for (;;) {
      if (!file_.isOpen()) {
        if (next_ == members_.size()) return size_t{0};
        auto opened = os::File::openRead(store_.pathOf(members_[next_].SHA256));
        if (!opened) return fail(std::move(opened.error()));
        file_ = std::move(*opened);
        left_ = members_[next_].Size;
      }
      auto got = file_.read(buffer);
      if (!got) return got;
      // Catches a blob that is too long or too short. For a size of 10, a read of 6 leaves 4; then
      // 5 more bytes are too many, and an end of file is too early. Going on would shift all later
      // members away from their offsets in the index.
      if (static_cast<int64_t>(*got) > left_ || (*got == 0 && left_ > 0)) {
        return fail(makeError(errc::corrupt_file, "the blob " + members_[next_].SHA256 +
                                                      " is not of the size the release says"));
      }
      if (*got > 0) {
        left_ -= static_cast<int64_t>(*got);
        return got;
      }
      file_ = os::File();
      ++next_;
    }
  }

 private:
  const BlobStore& store_;
  const std::vector<File>& members_;
  size_t next_ = 0;
  os::File file_;
  int64_t left_ = 0;
};

// Takes lowercase digits only: "f" gives 15, while an uppercase letter would give a wrong value
// without any error.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return c - 'a' + 10;
}

// A digest the release rule has passed: 64 lowercase hex digits.
Sha256Digest digestOfHex(std::string_view hex) {
  Sha256Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<unsigned char>(hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]));
  }
  return digest;
}

// What the site's current packs hold: their index bytes, to their digests.
std::map<std::string, std::string> packsByIndex(const std::string& site,
                                                const std::vector<std::string>& known) {
  std::map<std::string, std::string> out;
  for (const auto& digest : known) {
    auto index = readPackIndex(site, digest);
    // A pack whose index cannot be read is skipped and so is simply written again if the plan
    // needs it. The encoded index holds each member's length and digest in order, so equal index
    // bytes mean equal packs.
    if (index) out.emplace(encodePackIndex(*index), digest);
  }
  return out;
}

// One pack: its blob, then its index. Empty when the pack cannot have its index (the name
// holds another index: the pack's bytes are some big file's too), so it is left out.
Result<std::optional<std::string>> writePack(const std::string& site, BlobStore& store,
                                             const std::vector<File>& members,
                                             std::span<char> buffer, bool* written) {
  MemberReader reader(store, members);
  // Passed by reference because the reader holds its position and an open file, which a copy would
  // not share.
  auto stored = store.putStream(std::ref(reader), buffer);
  if (!stored) return fail(std::move(stored.error()));
  *written = stored->written;
  const std::string index = encodePackIndex(packIndexOf(members));
  const std::string path = indexFile(site, stored->sha256);
  // Looks at what already has the index's name. The same bytes need no writing, and a valid chunk
  // index stays because it serves a big file with these very bytes. Anything else, such as a
  // damaged index, is replaced below. The size limit keeps a huge file from being read, and allows
  // for our own index being larger than a chunk index may be.
  if (auto info = os::lstatFile(path); info && info->isRegular &&
                                       info->size <= std::max(chunkIndexMaxBytes(stored->size),
                                                              static_cast<int64_t>(index.size()))) {
    auto there = os::readFile(path);
    if (there && *there == index) return std::optional(stored->sha256);
    if (there && decodeChunkIndex(*there, stored->size)) return std::nullopt;
  }
  auto made = os::makeDirs(indexDir(site));
  if (!made) return fail(std::move(made.error()));
  auto put = os::replaceFile(path, index, 0644);
  if (!put) return fail(std::move(put.error()));
  return std::optional(stored->sha256);
}

}  // namespace

// Keeps the order of `files`, so the caller's order decides which files share a pack.
std::vector<std::vector<File>> planPacks(const std::vector<File>& files, const PackRule& rule) {
  std::vector<std::vector<File>> plan;
  std::vector<File> open;
  int64_t bytes = 0;
  std::unordered_set<std::string> placed;
  const auto close = [&] {
    // A group with too few files is dropped, not merged into the next, and its files stay outside
    // any pack. The clear() gives the moved-from vector a known empty state.
    if (open.size() >= rule.minFiles) plan.push_back(std::move(open));
    open.clear();
    bytes = 0;
  };
  for (const auto& file : files) {
    // Files with the same contents are packed once, at the first path that has them.
    if (!packable(file.Size) || !placed.insert(file.SHA256).second) continue;
    // With maxBytes 100 and 80 bytes open, a file of 30 closes the pack at 80 and starts the next
    // one. An empty pack takes its first file whatever its size.
    if (!open.empty() && bytes + file.Size > rule.maxBytes) close();
    open.push_back(file);
    bytes += file.Size;
    // Both minimums must be met before endsPack is asked. As its answer depends on the path and
    // size alone, later packs can come out unchanged when an earlier file was edited.
    if (bytes >= rule.minBytes && open.size() >= rule.minFiles && endsPack(file, rule)) close();
  }
  close();
  return plan;
}

// The entries follow the order in which MemberReader yields the bytes, so the running sum of the
// lengths gives each file's offset in the pack.
PackIndex packIndexOf(const std::vector<File>& members) {
  PackIndex index;
  index.entries.reserve(members.size());
  for (const auto& file : members) {
    index.entries.push_back({static_cast<uint32_t>(file.Size), digestOfHex(file.SHA256)});
  }
  return index;
}

Result<PackIndex> readPackIndex(const std::string& site, const std::string& digest) {
  const std::string path = indexFile(site, digest);
  // The blob is examined first, since its size bounds the index and must equal the sum of the
  // entries.
  auto blob = os::lstatFile(blobFile(site, digest));
  if (!blob || !blob->isRegular) {
    return fail(makeError(errc::corrupt_file, "the pack " + digest + " is missing"));
  }
  auto info = os::lstatFile(path);
  if (!info) return fail(makeError(errc::corrupt_file, "no pack index: " + info.error().message()));
  // Every entry is at least a byte of the pack, which bounds what is read.
  if (!info->isRegular || info->size > packIndexMaxBytes(blob->size)) {
    return fail(makeError(errc::corrupt_file, "its pack index " + path + " is not an index"));
  }
  auto bytes = os::readFile(path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto index = decodePackIndex(*bytes, blob->size);
  if (!index) return fail(std::move(index.error()));
  if (index->size() != blob->size) {
    return fail(
        makeError(errc::corrupt_file, "its pack index adds up to " + std::to_string(index->size()) +
                                          " bytes, the pack has " + std::to_string(blob->size)));
  }
  return index;
}

Result<WrittenPacks> writePacks(const std::string& site, const std::vector<std::vector<File>>& plan,
                                const std::vector<std::string>& known, unsigned workers) {
  // Built before the workers start and only read by them, so the lookups need no lock.
  const auto existing = packsByIndex(site, known);
  BlobStore store(blobsDir(site));
  std::vector<std::optional<std::string>> digests(plan.size());
  std::atomic<int64_t> written{0};
  std::optional<Error> firstError;
  std::mutex errorMutex;
  std::vector<std::unique_ptr<char[]>> buffers(std::max(workers, 1u));
  // Each call writes only its own digests[i] and its worker's buffer, so these need no lock
  // either. The slots also keep the result in the order of the plan, whichever pack is finished
  // first.
  parallelFor(plan.size(), std::max(workers, 1u), [&](size_t i, unsigned worker) {
    if (const auto same = existing.find(encodePackIndex(packIndexOf(plan[i])));
        same != existing.end()) {
      digests[i] = same->second;
      return true;
    }
    if (!buffers[worker]) buffers[worker].reset(new char[bufferSize]);
    bool fresh = false;
    auto pack =
        writePack(site, store, plan[i], std::span<char>(buffers[worker].get(), bufferSize), &fresh);
    if (!pack) {
      // Several workers may fail at once; the first to take the lock sets the error that is
      // returned.
      const std::lock_guard held(errorMutex);
      if (!firstError) firstError = std::move(pack.error());
      return false;
    }
    digests[i] = std::move(*pack);
    written.fetch_add(fresh ? 1 : 0, std::memory_order_relaxed);
    return true;
  });
  if (firstError) return fail(std::move(*firstError));
  WrittenPacks out;
  out.written = written.load();
  std::unordered_set<std::string> named;
  for (auto& digest : digests) {
    // Packs that writePack left out have no digest and are skipped; a digest that occurs twice is
    // listed once.
    if (digest && named.insert(*digest).second) out.digests.push_back(std::move(*digest));
  }
  return out;
}

}  // namespace morvane::tool

namespace morvane::tool {

PackReading::PackReading(const PackIndex& index) : index_(index), offsets_(packOffsets(index)) {}

// The pieces may be cut anywhere. With files of 3 and 5 bytes, a piece of 6 closes the first file
// and leaves the second open after 3 bytes; the next 2 close it at offset 8.
void PackReading::update(std::string_view bytes) {
  whole_.update(bytes);
  while (!bytes.empty() && current_ < index_.entries.size()) {
    if (!entry_) entry_ = std::make_unique<Sha256>();
    const auto left = static_cast<size_t>(offsets_[current_ + 1] - at_);
    const std::string_view part = bytes.substr(0, left);
    entry_->update(part);
    at_ += static_cast<int64_t>(part.size());
    bytes.remove_prefix(part.size());
    if (part.size() == left) closeEntry();
  }
  at_ += static_cast<int64_t>(bytes.size());  // past the last entry: a longer pack
}

// Only the first bad file is kept for the message, but the reading goes on, as the digest of the
// whole pack needs all the bytes.
void PackReading::closeEntry() {
  if (entry_->digest() != index_.entries[current_].digest && firstBad_.empty()) {
    firstBad_ = "its file " + std::to_string(current_) + " (" +
                std::to_string(index_.entries[current_].length) + " bytes at " +
                std::to_string(offsets_[current_]) + ") is not the bytes its index names";
  }
  entry_.reset();
  ++current_;
}

std::string PackReading::finish(const std::string& pack) {
  const std::string digest = whole_.hexDigest();
  // The length is tested first: in a pack cut short the last file is never closed, so no bad entry
  // would show for it. A bad file comes before the digest of the whole because it says where the
  // damage is.
  if (at_ != offsets_.back()) {
    return std::to_string(at_) + " bytes, its index says " + std::to_string(offsets_.back());
  }
  if (!firstBad_.empty()) return firstBad_;
  if (digest != pack) return "its bytes have the digest " + digest;
  return {};
}

std::string packEntriesUnnamed(const PackIndex& index,
                               const std::function<bool(const std::string&, int64_t)>& named) {
  // Stops at the first entry that `named` does not know by both digest and length.
  for (size_t i = 0; i < index.entries.size(); ++i) {
    const std::string digest = lowerHex(index.entries[i].digest);
    if (!named(digest, index.entries[i].length)) {
      return "its index names a file " + digest + " of " + std::to_string(index.entries[i].length) +
             " bytes that no release has";
    }
  }
  return {};
}

std::string checkStoredPack(const std::string& site, const std::string& digest,
                            const std::function<bool(const std::string&, int64_t)>& named,
                            std::span<char> buffer, std::atomic<int64_t>& progress) {
  // The index and its names are checked before the pack is opened, so a pack that fails there
  // costs no long read.
  auto index = readPackIndex(site, digest);
  if (!index) return index.error().message();
  if (std::string unnamed = packEntriesUnnamed(*index, named); !unnamed.empty()) return unnamed;
  auto file = os::File::openRead(blobFile(site, digest));
  if (!file) return file.error().message();
  PackReading reading(*index);
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return got.error().message();
    if (*got == 0) break;
    reading.update(std::string_view(buffer.data(), *got));
    // Counts bytes as they are read, for whoever watches the progress; relaxed order is enough
    // because no other data depends on the counter.
    progress.fetch_add(static_cast<int64_t>(*got), std::memory_order_relaxed);
  }
  return reading.finish(digest);
}

}  // namespace morvane::tool
