/*
 * Cuts generated byte strings into chunks and checks where the cuts fall, that they ignore read
 * sizes, and that an edit moves only nearby ones. Most tests go through cutLengths, which feeds a
 * string to forEachChunk through a read callback and collects the chunk lengths from a second
 * callback. The error test supplies its own callbacks, and the last test checks only the parameter
 * bounds.
 */
#include "release/chunker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/content.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

std::vector<size_t> cutLengths(const ChunkParams& params, const std::string& bytes,
                               size_t maxRead = SIZE_MAX, uint64_t seed = 0) {
  std::mt19937_64 random(seed);
  size_t at = 0;
  ReadFunc read = [&](std::span<char> buffer) -> Result<size_t> {
    size_t n = std::min({buffer.size(), bytes.size() - at, maxRead});
    // A random short read of 1 to n bytes. It must not return 0 while bytes remain, because 0 is
    // what this callback gives at the end of the input; the n > 0 test also avoids a modulo by
    // zero there.
    if (maxRead != SIZE_MAX && n > 0) n = 1 + random() % n;
    std::copy_n(bytes.data() + at, n, buffer.data());
    at += n;
    return n;
  };
  std::vector<size_t> lengths;
  int64_t expectedOffset = 0;
  auto walked = forEachChunk(params, read, [&](const Chunk& chunk) -> Status {
    // Chunks must arrive in order with no gap or overlap. These are EXPECT checks because ASSERT
    // returns void and would not compile in a lambda that returns Status.
    EXPECT_EQ(chunk.offset, expectedOffset);
    EXPECT_EQ(chunk.digest,
              sha256Digest(bytes.substr(static_cast<size_t>(chunk.offset), chunk.bytes.size())));
    expectedOffset += static_cast<int64_t>(chunk.bytes.size());
    lengths.push_back(chunk.bytes.size());
    return {};
  });
  EXPECT_TRUE(walked) << walked.error().message();
  return lengths;
}

// Cut points worked out by a separate implementation of the rule in docs/chunk-index.md
// (a short Python program), so that the table pins the published rule, not this code.
TEST(ChunkerTest, KnownCutPoints) {
  struct Case {
    const char* name;
    ChunkParams params;
    std::string bytes;
    std::vector<size_t> lengths;
  };
  // In the second case the final 3221 is under Min 4096, which only a last chunk may be. In the
  // third, 1 MiB divided by Max 262144 gives exactly four chunks, with no empty one after them.
  const Case cases[] = {
      {"default parameters",
       defaultChunkParams,
       test::content((2 << 20) + 12345, 'k'),
       {85315, 55134,  102957, 78241, 47157, 94206, 87216, 76412, 73877, 78193,
        91767, 117911, 82876,  72228, 36008, 67919, 65013, 75567, 68836, 53300,
        74341, 100826, 80979,  70079, 79033, 90682, 73643, 29781}},
      {"small parameters, a last chunk under Min",
       {4096, 16384, 65536},
       test::content((1 << 20) + 7, 's'),
       {15525, 17112, 19737, 17487, 16434, 23250, 12767, 17131, 24555, 22099, 17789, 21950,
        16419, 20694, 18466, 17953, 19220, 19409, 22113, 11948, 23483, 6135,  16553, 21535,
        23177, 16468, 20675, 19378, 7393,  8388,  17136, 18851, 10044, 18460, 20348, 17457,
        20669, 18326, 17540, 14911, 35605, 15921, 19817, 19580, 20953, 21396, 8070,  16767,
        18874, 9912,  24893, 14975, 23045, 19944, 26411, 23167, 17047, 3221}},
      {"no cut point: every chunk is Max long",
       defaultChunkParams,
       std::string(1 << 20, '\0'),
       {262144, 262144, 262144, 262144}},
      {"shorter than Min: one chunk", defaultChunkParams, test::content(1000, 'x'), {1000}},
      {"empty: no chunk", defaultChunkParams, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cutLengths(c.params, c.bytes), c.lengths);
  }
  // Pins the bytes of the first chunk as well as its length, so a change in what test::content
  // generates shows up here.
  EXPECT_EQ(lowerHex(sha256Digest(test::content((2 << 20) + 12345, 'k').substr(0, 85315))),
            "60f89b19692221e527b57cc2f57afb38c2f457033709d911c1f6577103e00d8e");
}

TEST(ChunkerTest, SameCutsWhateverTheReadSizes) {
  const std::string bytes = test::content((3 << 20) + 4321, 'p');
  const auto whole = cutLengths(defaultChunkParams, bytes);
  ASSERT_GT(whole.size(), 10u);
  // 1 KiB is below Min, so a chunk has to be gathered over many reads; 1 MiB is above Max, so one
  // read can hold several chunks.
  for (const size_t maxRead : {size_t{1} << 10, size_t{70001}, size_t{1} << 20}) {
    for (const uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "reads up to " << maxRead << ", seed " << seed);
      EXPECT_EQ(cutLengths(defaultChunkParams, bytes, maxRead, seed), whole);
    }
  }
}

// What makes the chunks worth having: an edit moves only the cuts near it, so an insertion
// near the start leaves every later chunk as it was.
TEST(ChunkerTest, InsertionDisturbsOnlyNearbyChunks) {
  const std::string old = test::content(4 << 20, 'i');
  std::string edited = old;
  // Offset 1000 is below Min, so the inserted bytes fall inside the first chunk, which grows by
  // 100 while its end stays at the same content.
  edited.insert(1000, std::string(100, 'z'));
  const auto before = cutLengths(defaultChunkParams, old);
  const auto after = cutLengths(defaultChunkParams, edited);
  ASSERT_GE(before.size(), 3u);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[0], before[0] + 100);
  // The form of std::equal with four iterators also compares the number of chunks, so an extra or
  // missing one at the end fails.
  EXPECT_TRUE(std::equal(before.begin() + 1, before.end(), after.begin() + 1, after.end()));
}

TEST(ChunkerTest, ReadErrorEndsTheWalk) {
  int reads = 0;
  ReadFunc read = [&](std::span<char> buffer) -> Result<size_t> {
    if (++reads > 1) return fail(makeError(errc::http, "read broke"));
    std::fill(buffer.begin(), buffer.end(), 'a');
    return buffer.size();
  };
  int chunks = 0;
  auto walked = forEachChunk(defaultChunkParams, read, [&](const Chunk&) -> Status {
    ++chunks;
    return {};
  });
  ASSERT_FALSE(walked);
  EXPECT_TRUE(is(walked.error(), errc::http));
  // The count depends on how large a buffer forEachChunk hands to read, so changing that size can
  // change the 4.
  EXPECT_EQ(chunks, 4);  // the whole first buffer, cut before the read that broke
}

// Each refused set breaks a single bound and keeps the others, so no other rule can hide a missing
// check. The accepted 4096 sits exactly on the lower limit.
TEST(ChunkerTest, ParamsInsideTheFormatsBounds) {
  EXPECT_TRUE(validChunkParams(defaultChunkParams));
  EXPECT_TRUE(validChunkParams({4096, 8192, 16384}));
  EXPECT_FALSE(validChunkParams({2048, 8192, 16384}));              // min under 4 KiB
  EXPECT_FALSE(validChunkParams({16384, 65536 + 1, 262144}));       // avg not a power of two
  EXPECT_FALSE(validChunkParams({65536, 65536, 262144}));           // min not under avg
  EXPECT_FALSE(validChunkParams({16384, 65536, 65536}));            // max not over avg
  EXPECT_FALSE(validChunkParams({16384, 65536, (16u << 20) + 1}));  // max over 16 MiB
}

}  // namespace
}  // namespace morvane
