// The index of a pack: a blob that is several small files one after another, each entry
// one whole file's length and SHA-256, in the order the files sit in the pack. A launcher
// that needs some of those files asks for their ranges of the pack instead of one blob
// each. The byte format is in docs/chunk-index.md, beside the chunk index it resembles:
// its own magic keeps either from being read as the other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "release/hash.hpp"

namespace morvane {

struct PackEntry {
  uint32_t length = 0;
  Sha256Digest digest{};

  bool operator==(const PackEntry&) const = default;
};

struct PackIndex {
  std::vector<PackEntry> entries;

  // The pack's length: its entries' lengths added up.
  int64_t size() const noexcept;
  bool operator==(const PackIndex&) const = default;
};

// The format's fixed parts.
inline constexpr uint32_t packIndexVersion = 1;
inline constexpr size_t packIndexHeaderBytes = 20;
inline constexpr size_t packIndexEntryBytes = 36;

// The exact bytes of `index`.
std::string encodePackIndex(const PackIndex& index);

// The largest index of a pack of at most `maxEntries` files: what a reader takes from a
// site before it gives up.
int64_t packIndexMaxBytes(int64_t maxEntries);

// Reads a pack index of at most `maxEntries` entries (a pack holds distinct files of one
// release, so a reader bounds them by the release's small files, or by a pack's known
// length, every entry being at least a byte). Refuses (errc::corrupt_file, saying what is
// wrong) anything but the exact form: magic, version, a count from 1 to `maxEntries`, the
// length the count implies, no empty entry, and lengths that add up to the size in the
// header. Memory: the entries, never more than `maxEntries` of them whatever the bytes claim.
Result<PackIndex> decodePackIndex(std::string_view bytes, int64_t maxEntries);

// Where each entry of `index` starts in the pack, and after them the pack's size.
std::vector<int64_t> packOffsets(const PackIndex& index);

}  // namespace morvane
