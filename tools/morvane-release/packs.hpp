// The site's packs: the release's small files one after another in blobs of about 16 MiB,
// each with its pack index at game/index/<sha256>, so that a launcher fetches many small
// files in one request. Every small file stays a blob of its own as well.
//
// Which files share a pack is decided by the files themselves, not by the releases before:
// walking the small files in manifest (path) order, a pack ends after a file whose path's
// hash falls under a bar that grows with the file's size, once the pack holds at least
// `minBytes`, and before a file that would take it past `maxBytes`. A changed file changes
// only its own pack (unless its new size moves a bound), and a folder added or removed
// changes only the packs where it lies: every other pack keeps its bytes and its digest
// from release to release, so a CDN's copy of it keeps serving.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "release/chunk_index.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/pack_index.hpp"

namespace morvane::tool {

// Whether a file of `size` bytes travels in a pack: the files that have no chunk index.
inline bool packable(int64_t size) { return size > 0 && size < chunkIndexMinBlobSize; }

// Packs average about 16 MiB. The bound below is kept small beside the mean run past it:
// a file whose size changes moves the point where a pack reaches `minBytes`, and that
// only matters when it skips or adds a place to end, which is rare while those places
// lie far apart.
struct PackRule {
  int64_t minBytes = int64_t{2} << 20;
  int64_t meanExtraBytes = int64_t{14} << 20;  // how far past minBytes a pack runs on average
  int64_t maxBytes = int64_t{32} << 20;
  // A launcher asks for a pack's index and then for its files' ranges: two requests, so a
  // pack of fewer files saves at most one over their own blobs, while the site keeps one
  // more blob and index.
  size_t minFiles = 4;
};

// The files of `files` that go into packs, grouped pack by pack in manifest order. A
// digest goes into one pack only, however many paths have it; a group of fewer than
// `minFiles` is left out, its files travel in their own blobs only.
std::vector<std::vector<File>> planPacks(const std::vector<File>& files, const PackRule& rule = {});

// The index of a pack of `members`, in their order.
PackIndex packIndexOf(const std::vector<File>& members);

struct WrittenPacks {
  std::vector<std::string> digests;  // in plan order, for the manifest
  int64_t written = 0;               // packs that were not on the site before
};

// Makes sure the site holds every planned pack and its index, reading the members from the
// site's blob store (where publish has just put them). A pack that a current release
// already names with the same index is taken as it is. `known` are the packs the site's
// current manifests name.
Result<WrittenPacks> writePacks(const std::string& site, const std::vector<std::vector<File>>& plan,
                                const std::vector<std::string>& known, unsigned workers);

// The pack index stored for `digest` when it decodes and fits the pack blob beside it.
Result<PackIndex> readPackIndex(const std::string& site, const std::string& digest);

}  // namespace morvane::tool

namespace morvane::tool {

// Follows a pack's bytes as they are read (from a file or a server) and checks them
// against the pack's index: each entry's bytes against its SHA-256, and all of them
// against the pack's own digest.
class PackReading {
 public:
  explicit PackReading(const PackIndex& index);

  void update(std::string_view bytes);
  // After the last byte: what is wrong, empty when the bytes have the digest `pack` and
  // every entry is what the index says.
  std::string finish(const std::string& pack);

 private:
  void closeEntry();

  const PackIndex& index_;
  std::vector<int64_t> offsets_;
  Sha256 whole_;
  std::unique_ptr<Sha256> entry_;
  size_t current_ = 0;  // the entry the next byte belongs to
  int64_t at_ = 0;      // bytes seen
  std::string firstBad_;
};

// The whole check of the site's pack `digest` from its folder: its index decodes and fits,
// names only files some release has (`named`: digest to size), and the bytes match both.
// Empty when all is well.
std::string checkStoredPack(const std::string& site, const std::string& digest,
                            const std::function<bool(const std::string&, int64_t)>& named,
                            std::span<char> buffer, std::atomic<int64_t>& progress);

// The first entry of `index` that names no file of the releases, as a problem line; empty
// when every entry is a file `named` knows with that size.
std::string packEntriesUnnamed(const PackIndex& index,
                               const std::function<bool(const std::string&, int64_t)>& named);

}  // namespace morvane::tool
