/*
 * Checks the two-level index: where chunks are cut into sub-chunks, that encoding and decoding
 * agree, and that damaged bytes are refused. Blobs made in memory go through the real chunker with
 * the default parameters, and the cuts are compared with fixed numbers. The encoded form is then
 * decoded both in one go and in the steps of a ranged read: head length, head with chunk table,
 * then the tables of some chunks. The refusal test starts from a small hand-built index and spoils
 * it one place at a time.
 */
#include "release/fine_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/content.hpp"

namespace morvane {
namespace {

// The reader hands out at most what the buffer holds and moves `at` on, so once the bytes run out
// it returns 0, which marks the end.
Result<FineIndex> indexOf(const std::string& bytes) {
  size_t at = 0;
  return makeFineIndex(defaultChunkParams, defaultSubChunkParams,
                       [&](std::span<char> buffer) -> Result<size_t> {
                         const size_t n = std::min(buffer.size(), bytes.size() - at);
                         std::copy_n(bytes.data() + at, n, buffer.data());
                         at += n;
                         return n;
                       });
}

// The sub-chunks of all chunks lie in one flat list in chunk order, so a chunk's first entry is
// found by adding up the counts before it. With counts 2 and 1, chunk 1 starts at entry 2.
std::vector<uint32_t> subLengths(const FineIndex& index, size_t chunk) {
  size_t first = 0;
  for (size_t i = 0; i < chunk; ++i) first += index.head.chunks[i].subCount;
  std::vector<uint32_t> lengths;
  for (size_t k = 0; k < index.head.chunks[chunk].subCount; ++k) {
    lengths.push_back(index.subs[first + k].length);
  }
  return lengths;
}

// Overwrites four bytes in place, low byte first: 4096 becomes 00 10 00 00. The caller must leave
// room for all four after `at`.
void putU32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Cut points worked out by a separate implementation of the rule in docs/chunk-index.md (a
// short Python program): each chunk is cut again from its own first byte.
TEST(FineIndexTest, KnownSubCutPoints) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t chunk;
    uint32_t length;
    std::vector<uint32_t> subs;
    // Null where only the lengths are compared.
    const char* firstSubDigest;
  };
  const std::string k = test::content((2 << 20) + 12345, 'k');
  const Case cases[] = {
      {"first chunk",
       k,
       0,
       85315,
       {2749, 3220, 2154, 2099, 2555, 2539, 2720, 2379, 2124, 2518, 2623, 2096,
        2448, 2071, 3407, 2267, 2260, 2677, 2064, 3014, 2089, 2367, 807,  3032,
        1489, 2116, 3148, 3351, 2091, 2385, 2432, 2669, 3205, 3030, 934,  186},
       "9b64515f2b33f691a4874c69d6c2af7b"},
      {"second chunk: the cut restarts at its start",
       k,
       1,
       55134,
       {2366, 2062, 2845, 2199, 1468, 2092, 2247, 1580, 2057, 2388, 2339, 1237,
        2478, 2155, 3378, 893,  2063, 2746, 2161, 4460, 2468, 3896, 2717, 839},
       "aa70b0de49a5659f3a19cd08a98c73a3"},
      {"no cut point: sub-chunks of Max",
       std::string(20000, '\0'),
       0,
       20000,
       {8192, 8192, 3616},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto index = indexOf(c.bytes);
    ASSERT_TRUE(index) << index.error().message();
    ASSERT_GT(index->head.chunks.size(), c.chunk);
    EXPECT_EQ(index->head.chunks[c.chunk].length, c.length);
    EXPECT_EQ(subLengths(*index, c.chunk), c.subs);
    if (c.firstSubDigest != nullptr) {
      // Same sum as in subLengths: the digest belongs to the chunk's first entry in the flat list,
      // not to the list's first.
      size_t first = 0;
      for (size_t i = 0; i < c.chunk; ++i) first += index->head.chunks[i].subCount;
      EXPECT_EQ(lowerHex(index->subs[first].digest), c.firstSubDigest);
    }
  }
}

TEST(FineIndexTest, RoundTripsWholeAndByParts) {
  const std::string blob = test::content((2 << 20) + 99, 'r');
  const auto size = static_cast<int64_t>(blob.size());
  const auto index = indexOf(blob);
  ASSERT_TRUE(index) << index.error().message();
  const std::string bytes = encodeFineIndex(*index);
  const auto whole = decodeFineIndex(bytes, size);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(*whole, *index);
  EXPECT_EQ(topLevel(index->head).chunks.size(), index->head.chunks.size());

  // As a launcher reads it: the fixed head, then the chunk table, then one run's tables.
  const auto headLength = fineIndexHeadLength(bytes.substr(0, fineIndexHeadBytes), size);
  ASSERT_TRUE(headLength) << headLength.error().message();
  EXPECT_LE(*headLength, fineIndexHeadMaxBytes(size));
  const auto head = decodeFineIndexHead(bytes.substr(0, static_cast<size_t>(*headLength)), size);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(*head, index->head);
  // Chunk ranges are half open: 2 to 4 means chunks 2 and 3.
  const IndexSpan span = subTablesSpan(*head, 2, 4);
  const auto tables =
      decodeSubTables(*head, 2, 4,
                      std::string_view(bytes).substr(static_cast<size_t>(span.offset),
                                                     static_cast<size_t>(span.length)));
  ASSERT_TRUE(tables) << tables.error().message();
  ASSERT_EQ(tables->size(), 2u);
  // Entries of chunks 0 and 1 come first in the flat list, so this is the position of chunk 2's
  // first entry. Comparing that one and chunk 3's last shows that both ends of the span are right.
  const size_t before = head->chunks[0].subCount + head->chunks[1].subCount;
  EXPECT_EQ((*tables)[0].front(), index->subs[before]);
  EXPECT_EQ((*tables)[1].back(),
            index->subs[before + head->chunks[2].subCount + head->chunks[3].subCount - 1]);
}

TEST(FineIndexTest, MalformedIndexesAreRefused) {
  FineIndex good;
  // Small enough to check by hand: chunk 0 is 1000 + 4000 = 5000 bytes and chunk 1 is 10, together
  // 5010. The 10 byte sub-chunk is under the Min of 512, which is allowed because it is its
  // chunk's last.
  good.head.params = {4096, 8192, 16384};
  good.head.subParams = {512, 1024, 4096};
  good.head.chunks = {{5000, 2, sha256Digest("a")}, {10, 1, sha256Digest("b")}};
  good.subs = {{1000, subDigestOf("x")}, {4000, subDigestOf("y")}, {10, subDigestOf("z")}};
  const int64_t size = 5010;
  const std::string valid = encodeFineIndex(good);
  // The unspoiled bytes must decode, or the refusals below would prove nothing about the changes.
  ASSERT_TRUE(decodeFineIndex(valid, size));

  auto with = [&](size_t at, uint32_t value) {
    std::string bytes = valid;
    putU32(bytes, at, value);
    return bytes;
  };
  const size_t chunk0 = fineIndexHeadBytes;
  const size_t subs = chunk0 + 2 * fineChunkEntryBytes;
  struct Case {
    const char* name;
    std::string bytes;
    int64_t blobSize;
  };
  // The counts are bounded by the lengths. Eleven sub-chunks need ten of at least 512 bytes before
  // the last, 5120 in all, more than the chunk's 5000; a single one holds at most 4096, which is
  // too few.
  const Case cases[] = {
      {"empty", "", size},
      {"head cut short", valid.substr(0, fineIndexHeadBytes - 1), size},
      {"version 1", with(4, 1), size},
      {"sub Min under the format's bound", with(20, 256), size},
      {"sub Max over the chunks' Min", with(28, 8192), size},
      {"sub Avg not a power of two", with(24, 1000), size},
      {"chunk table cut short", valid.substr(0, subs - 1), size},
      {"more sub-chunks than a chunk's length allows", with(chunk0 + 4, 11), size},
      {"fewer sub-chunks than Max allows", with(chunk0 + 4, 1), size},
      {"sub-chunk count of the head not the table's", with(36, 4), size},
      {"a sub-chunk under Min before a chunk's last", with(subs, 400), size},
      {"a sub-chunk over Max", with(subs + subChunkEntryBytes, 4097), size},
      {"sub-chunks that do not add up to their chunk", with(subs + 2 * subChunkEntryBytes, 9),
       size},
      {"a table cut short", valid.substr(0, valid.size() - 1), size},
      {"a trailing byte", valid + "x", size},
      {"chunks that do not add up to the blob", valid, size + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decodeFineIndex(c.bytes, c.blobSize);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(is(decoded.error(), errc::corrupt_file)) << decoded.error().message();
  }

  // A table read by Range must be exactly the span the head gives it.
  const auto head = decodeFineIndexHead(valid, size);
  ASSERT_TRUE(head);
  const IndexSpan span = subTablesSpan(*head, 1, 2);
  // Chunk 1 is the last, so its table runs to the end of the bytes and no length is needed to cut
  // it out.
  const std::string table = valid.substr(static_cast<size_t>(span.offset));
  EXPECT_TRUE(decodeSubTables(*head, 1, 2, table));
  EXPECT_FALSE(decodeSubTables(*head, 1, 2, table + "x"));
  // One entry is too short for chunks 0 and 1, which have three between them, and the next line
  // asks for a chunk past the last.
  EXPECT_FALSE(decodeSubTables(*head, 0, 2, table));
  EXPECT_FALSE(decodeSubTables(*head, 1, 3, table));
}

}  // namespace
}  // namespace morvane
