/*
 * Checks the binary form of a pack index: a sample of three entries is encoded, compared with its
 * expected header bytes and decoded back. The same encoding then serves as the valid base that the
 * malformed cases damage one field or one end at a time. A last test feeds pack and chunk indexes
 * to each other's decoder, and both must refuse.
 */
#include "release/pack_index.hpp"

#include <gtest/gtest.h>

#include <string>

#include "release/chunk_index.hpp"
#include "release/messages.hpp"

namespace morvane {
namespace {

// Overwrites `width` bytes in place, lowest byte first, and never grows the string, so `at +
// width` must lie within it. Value 4 at offset 8 with width 4 writes 04 00 00 00.
void putUint(std::string& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  }
}

PackIndex sample() {
  return PackIndex{
      {{5, sha256Digest("a")}, {1'500'000, sha256Digest("b")}, {1, sha256Digest("c")}}};
}

TEST(PackIndexTest, RoundTripsWithItsOwnHeader) {
  const PackIndex index = sample();
  const std::string bytes = encodePackIndex(index);
  ASSERT_EQ(bytes.size(), packIndexHeaderBytes + 3 * packIndexEntryBytes);
  // The magic tells a pack index from a chunk index ("MVCX"); the size follows the count.
  EXPECT_EQ(bytes.substr(0, 20),
            std::string("MVPK\x01\0\0\0\x03\0\0\0", 12) + std::string("\x66\xe3\x16\0\0\0\0\0", 8));
  EXPECT_EQ(index.size(), 1'500'006);
  // Running sums of the lengths, with the total as one extra last element: 0, 0+5, 5+1'500'000,
  // 1'500'005+1.
  EXPECT_EQ(packOffsets(index), (std::vector<int64_t>{0, 5, 1'500'005, 1'500'006}));
  const auto decoded = decodePackIndex(bytes, 3);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, index);
  EXPECT_LE(static_cast<int64_t>(bytes.size()), packIndexMaxBytes(3));
}

TEST(PackIndexTest, MalformedIndexesAreRefused) {
  const std::string valid = encodePackIndex(sample());
  // Each call edits a fresh copy, so no case sees another's damage.
  auto with = [&](size_t at, uint64_t value, int width) {
    std::string bytes = valid;
    putUint(bytes, at, value, width);
    return bytes;
  };
  // An entry starts with its 4-byte length, so a write here replaces the first entry's 5.
  const size_t entry0 = packIndexHeaderBytes;
  struct Case {
    const char* name;
    std::string bytes;
    int64_t maxEntries;
  };
  // The limit is 4 where the count is forged to 4, so the limit itself cannot be the reason for
  // the refusal.
  const Case cases[] = {
      {"empty", "", 3},
      {"header cut short", valid.substr(0, 19), 3},
      {"a chunk index's magic", "MVCX" + valid.substr(4), 3},
      {"unknown version", with(4, 2, 4), 3},
      {"no entries", encodePackIndex({}), 3},
      {"more entries than the reader allows", valid, 2},
      {"a count past the entries", with(8, 4, 4), 4},
      {"a count short of the entries", with(8, 2, 4), 3},
      {"a huge count", with(8, 0xffffffffu, 4), 3},
      {"a trailing byte", valid + "x", 3},
      {"last entry cut short", valid.substr(0, valid.size() - 1), 3},
      {"an empty entry", with(entry0, 0, 4), 3},
      {"a size the entries do not add up to", with(12, 1'500'007, 8), 3},
      {"a size past 63 bits", with(12, uint64_t{1} << 63, 8), 3},
      {"a longer entry than the size says", with(entry0, 6, 4), 3},
  };
  for (const auto& c : cases) {
    const auto decoded = decodePackIndex(c.bytes, c.maxEntries);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_TRUE(is(decoded.error(), errc::corrupt_file)) << c.name;
    EXPECT_TRUE(is(decoded.error(), ReleaseMessage::packIndexDamaged)) << c.name;
  }
  // The untouched bytes still decode, so the refusals above come from the edits.
  ASSERT_TRUE(decodePackIndex(valid, 3));
}

TEST(PackIndexTest, NeitherIndexReadsAsTheOther) {
  ChunkIndex chunks;
  chunks.params = defaultChunkParams;
  chunks.chunks = {{20000, sha256Digest("a")}, {5, sha256Digest("b")}};
  EXPECT_FALSE(decodePackIndex(encodeChunkIndex(chunks), 1 << 20));
  const PackIndex pack{{{20000, sha256Digest("a")}, {5, sha256Digest("b")}}};
  // 20005 is the true total, 20000 + 5, so a wrong size does not explain the refusal.
  EXPECT_FALSE(decodeChunkIndex(encodePackIndex(pack), 20005));
}

}  // namespace
}  // namespace morvane
