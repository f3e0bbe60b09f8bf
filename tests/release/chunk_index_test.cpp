/*
 * Encodes chunk indexes and decodes them again, pinning the byte layout and the refusal of damaged
 * input. The first test indexes a file, compares each digest with the blob's own bytes, then
 * checks the header and the round trip. The second takes one small valid encoding and pairs
 * altered bytes or a different blob size with decodeChunkIndex, which needs both.
 */
#include "release/chunk_index.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/content.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

// Overwrites four bytes in place, lowest first, so 16385 becomes 01 40 00 00. The string must
// already reach at + 4, since nothing here grows it.
void putU32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

TEST(ChunkIndexTest, FileIndexRoundTripsAndNamesEveryChunk) {
  const std::string blob = test::content((2 << 20) + 99, 'r');
  test::TempDir dir;
  const auto index = makeChunkIndexOfFile(defaultChunkParams, dir.write("blob", blob));
  ASSERT_TRUE(index) << index.error().message();
  const auto offsets = chunkOffsets(*index);
  ASSERT_EQ(offsets.back(), static_cast<int64_t>(blob.size()));
  for (size_t i = 0; i < index->chunks.size(); ++i) {
    EXPECT_EQ(index->chunks[i].digest,
              sha256Digest(blob.substr(static_cast<size_t>(offsets[i]), index->chunks[i].length)));
  }

  const std::string bytes = encodeChunkIndex(*index);
  EXPECT_EQ(bytes.size(), chunkIndexHeaderBytes + index->chunks.size() * chunkIndexEntryBytes);
  // The explicit length 20 keeps the NUL bytes, which would otherwise end the literal early.
  // Writing the count as one byte and three zeros works only below 256 chunks; with Min at 16384
  // this blob gives at most 129.
  EXPECT_EQ(bytes.substr(0, 24), std::string("MVCX\x01\0\0\0\0\x40\0\0\0\0\x01\0\0\0\x04\0", 20) +
                                     std::string(1, static_cast<char>(index->chunks.size())) +
                                     std::string(3, '\0'));
  EXPECT_LE(static_cast<int64_t>(bytes.size()),
            chunkIndexMaxBytes(static_cast<int64_t>(blob.size())));
  const auto decoded = decodeChunkIndex(bytes, static_cast<int64_t>(blob.size()));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, *index);
}

TEST(ChunkIndexTest, MalformedIndexesAreRefused) {
  ChunkIndex good;
  good.params = {4096, 8192, 16384};
  good.chunks = {{5000, sha256Digest("a")}, {16384, sha256Digest("b")}, {10, sha256Digest("c")}};
  const int64_t size = 5000 + 16384 + 10;
  const std::string valid = encodeChunkIndex(good);
  ASSERT_TRUE(decodeChunkIndex(valid, size));

  auto with = [&](size_t at, uint32_t value) {
    std::string bytes = valid;
    putU32(bytes, at, value);
    return bytes;
  };
  const size_t entry0 = chunkIndexHeaderBytes;
  const size_t entry1 = entry0 + chunkIndexEntryBytes;
  struct Case {
    const char* name;
    std::string bytes;
    int64_t blobSize;
  };
  // Where a case changes a chunk length, the blob size moves with it: 4000 in place of 5000 goes
  // with size - 1000. The lengths still add up, so the refusal must come from the limit on that
  // chunk, not from the sum.
  const Case cases[] = {
      {"empty", "", size},
      {"header cut short", valid.substr(0, 23), size},
      {"wrong magic", "XVCX" + valid.substr(4), size},
      {"unknown version", with(4, 2), size},
      {"Min under the format's bound", with(8, 1024), size},
      {"Avg not a power of two", with(12, 8000), size},
      {"Max not over Avg", with(16, 8192), size},
      {"count larger than the entries", with(20, 4), size},
      {"count smaller than the entries", with(20, 2), size},
      {"a trailing byte", valid + "x", size},
      {"last entry cut short", valid.substr(0, valid.size() - 1), size},
      {"huge count on a small blob", with(20, 0xffffffffu), size},
      {"a chunk under Min before the last", with(entry0, 4000), size - 1000},
      {"a chunk over Max", with(entry1, 16385), size + 1},
      {"an empty last chunk", with(entry1 + chunkIndexEntryBytes, 0), size - 10},
      {"lengths that do not add up to the blob", valid, size + 1},
      {"a blob that is shorter", valid, size - 1},
      {"entries for an empty blob", valid, 0},
      {"no entries for a non-empty blob", encodeChunkIndex({good.params, {}}), size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decodeChunkIndex(c.bytes, c.blobSize);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(is(decoded.error(), errc::corrupt_file)) << decoded.error().message();
  }
  // The same empty list decodes once the blob is empty too, so the last case was refused for its
  // size, not its zero count.
  EXPECT_TRUE(decodeChunkIndex(encodeChunkIndex({good.params, {}}), 0));
}

}  // namespace
}  // namespace morvane
