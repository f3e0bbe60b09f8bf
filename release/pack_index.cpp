/*
 * Turns a pack's index into bytes and back, and works out where each file starts in the pack. The
 * head is the magic, a 4-byte version, a 4-byte entry count and an 8-byte total of the lengths;
 * then each entry is a 4-byte length and its digest. Offsets are not stored: they follow from the
 * order of the entries, so that order must be kept.
 */
#include "release/pack_index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "release/messages.hpp"

namespace morvane {
namespace {

constexpr char magic[4] = {'M', 'V', 'P', 'K'};

// Lowest byte first: 258 in 4 bytes is 2, 1, 0, 0. Higher bytes that do not fit are dropped.
void putUint(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Does not check bounds: the caller has to know that `count` bytes follow `at`.
uint64_t getUint(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

namespace fault = release_messages::index_fault;

Error malformed(std::string_view what) {
  return makeError(errc::corrupt_file, release_messages::packIndexDamaged(what));
}

}  // namespace

int64_t PackIndex::size() const noexcept {
  int64_t total = 0;
  for (const auto& entry : entries) total += entry.length;
  return total;
}

std::string encodePackIndex(const PackIndex& index) {
  std::string out;
  out.reserve(packIndexHeaderBytes + index.entries.size() * packIndexEntryBytes);
  out.append(magic, sizeof magic);
  putUint(out, packIndexVersion, 4);
  putUint(out, index.entries.size(), 4);
  putUint(out, static_cast<uint64_t>(index.size()), 8);
  for (const auto& entry : index.entries) {
    putUint(out, entry.length, 4);
    out.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
  }
  return out;
}

int64_t packIndexMaxBytes(int64_t maxEntries) {
  return static_cast<int64_t>(packIndexHeaderBytes) +
         std::max<int64_t>(maxEntries, 0) * static_cast<int64_t>(packIndexEntryBytes);
}

Result<PackIndex> decodePackIndex(std::string_view bytes, int64_t maxEntries) {
  if (bytes.size() < packIndexHeaderBytes) return fail(malformed(fault::shorterThanHead()));
  if (std::memcmp(bytes.data(), magic, sizeof magic) != 0)
    return fail(malformed(fault::wrongFormat()));
  if (const uint64_t version = getUint(bytes, 4, 4); version != packIndexVersion) {
    return fail(malformed(fault::version(version)));
  }
  const uint64_t count = getUint(bytes, 8, 4);
  const uint64_t size = getUint(bytes, 12, 8);
  // The count is bounded before it sizes the vector, so a damaged head cannot ask for a huge
  // allocation.
  if (count == 0 || count > static_cast<uint64_t>(std::max<int64_t>(maxEntries, 0))) {
    return fail(malformed(fault::fileCount(count)));
  }
  if (bytes.size() - packIndexHeaderBytes != count * packIndexEntryBytes) {
    return fail(malformed(fault::lengthVsFileCount()));
  }
  PackIndex index;
  index.entries.resize(count);
  // Cannot wrap: count and lengths are each below 2^32, so their sum stays below 2^64.
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = packIndexHeaderBytes + i * packIndexEntryBytes;
    auto& entry = index.entries[i];
    entry.length = static_cast<uint32_t>(getUint(bytes, at, 4));
    std::memcpy(entry.digest.data(), bytes.data() + at + 4, entry.digest.size());
    if (entry.length == 0) return fail(malformed(fault::emptyFile(i)));
    total += entry.length;
  }
  if (total != size || size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return fail(malformed(fault::filesVsPackSize()));
  }
  return index;
}

// One more offset than entries, the last being the pack's end: lengths 5 and 3 give 0, 5, 8.
std::vector<int64_t> packOffsets(const PackIndex& index) {
  std::vector<int64_t> offsets;
  offsets.reserve(index.entries.size() + 1);
  int64_t at = 0;
  for (const auto& entry : index.entries) {
    offsets.push_back(at);
    at += entry.length;
  }
  offsets.push_back(at);
  return offsets;
}

}  // namespace morvane
