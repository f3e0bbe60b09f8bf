// The site's chunk indexes as the publishing tool writes, checks, compares and prunes them.
#include "tools/morvane-release/chunk_indexes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "release/chunk_index.hpp"
#include "release/fine_index.hpp"
#include "release/hash.hpp"
#include "release/messages.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"
#include "tools/morvane-release/prune.hpp"
#include "tools/morvane-release/verify.hpp"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

class ChunkIndexesTest : public SiteFixture {
 protected:
  // An unreadable index becomes a marker text, so a comparison fails with a readable message
  // instead of dereferencing an error.
  std::string index(const std::string& digest) const {
    auto bytes = os::readFile(tool::indexFile(site(), digest));
    return bytes ? *bytes : "<missing>";
  }
  bool hasIndex(const std::string& digest) const {
    return os::statFile(tool::indexFile(site(), digest)).has_value();
  }
};

TEST_F(ChunkIndexesTest, PublishIndexesBigBlobsThatVerifyChecks) {
  // The two sizes lie on either side of the size from which a blob gets an index: 2 MiB + 5 bytes
  // is indexed, 1 MiB - 1 is not. The prune test below shows that exactly 1 MiB is.
  const std::string big = content((2 << 20) + 5, 'b');
  const std::string justUnder = content((1 << 20) - 1, 'u');
  put("bin/game.exe", "game");
  put("data/big.pak", big);
  put("data/copy.pak", big);  // one blob, one index
  put("data/under.pak", justUnder);
  auto published = tool::publish(options("1"));
  ASSERT_TRUE(published) << published.error().message();
  EXPECT_EQ(published->indexesWritten, 1);

  // Hands out big piece by piece, at most a buffer's worth per call, and returns 0 once `at` has
  // reached its end.
  auto reader = [&big, at = size_t{0}](std::span<char> b) mutable -> Result<size_t> {
    const size_t n = std::min(b.size(), big.size() - at);
    std::copy_n(big.data() + at, n, b.data());
    at += n;
    return n;
  };
  // Computed here from the bytes and the default parameters, independently of the site, so the
  // stored index can be compared with it byte for byte.
  const auto expected = makeFineIndex(defaultChunkParams, defaultSubChunkParams, reader);
  ASSERT_TRUE(expected);
  const auto v1 = makeChunkIndex(defaultChunkParams, reader);
  ASSERT_TRUE(v1);
  EXPECT_EQ(index(sha256Hex(big)), encodeFineIndex(*expected));
  EXPECT_FALSE(hasIndex(sha256Hex(justUnder)));
  EXPECT_FALSE(hasIndex(sha256Hex("game")));
  EXPECT_TRUE(tool::verifySite(site()).ok());

  // Publishing again keeps the index as it is: it never changes once there.
  auto again = tool::publish(options("2"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->indexesWritten, 0);

  struct Case {
    const char* name;
    std::string bytes;  // empty: no index
    std::string problem;
  };
  std::string otherDigest = encodeFineIndex(*expected);
  // One flipped bit leaves the index decodable, so the fault shows only when the digests are
  // compared with the blob's bytes. That is why these cases expect another message than the one
  // that does not decode.
  otherDigest[fineIndexHeadBytes + 8] ^= 1;
  std::string otherSubDigest = encodeFineIndex(*expected);
  otherSubDigest[otherSubDigest.size() - 1] ^= 1;
  std::string otherSubCut = encodeFineIndex(*expected);
  {
    // The first chunk's first two sub-chunks, one byte moved from the first to the second.
    FineIndex moved = *expected;
    // The sum of the two lengths stays the same, so the chunk still adds up and only the place of
    // the cut is wrong.
    moved.subs[0].length -= 1;
    moved.subs[1].length += 1;
    otherSubCut = encodeFineIndex(moved);
  }
  const Case cases[] = {
      {"missing", "", "no chunk index"},
      {"does not decode", "MVCX",
       release_messages::chunkIndexDamaged(release_messages::index_fault::shorterThanHead()).text},
      {"names a wrong digest", otherDigest, "does not match its bytes"},
      {"names a wrong sub-chunk digest", otherSubDigest, "does not match its bytes"},
      {"cuts a chunk elsewhere", otherSubCut, "does not match its bytes"},
  };
  const std::string path = tool::indexFile(site(), sha256Hex(big));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the index the one before it left. The result is dropped because
    // after the "missing" case there is nothing to remove.
    static_cast<void>(os::removeFile(path));
    if (!c.bytes.empty()) dir.write("site/game/index/" + sha256Hex(big), c.bytes);
    const auto report = tool::verifySite(site());
    // Exactly one problem, although big.pak and copy.pak both refer to this blob: a damaged index
    // is reported once per blob, not once per path.
    ASSERT_EQ(report.problems.size(), 1u) << testing::PrintToString(report.problems);
    EXPECT_NE(report.problems[0].find(sha256Hex(big)), std::string::npos) << report.problems[0];
    EXPECT_NE(report.problems[0].find(c.problem), std::string::npos) << report.problems[0];
  }

  // Version 1 indexes check too.
  dir.write("site/game/index/" + sha256Hex(big), encodeChunkIndex(*v1));
  EXPECT_TRUE(tool::verifySite(site()).ok());
  // Dropping the first byte shifts all that follows, so this version 1 index must be refused where
  // the whole one passed.
  dir.write("site/game/index/" + sha256Hex(big), encodeChunkIndex(*v1).substr(1));
  EXPECT_FALSE(tool::verifySite(site()).ok());
}

TEST_F(ChunkIndexesTest, DiffCountsTheChunksAPlayerLacks) {
  std::string level = content(4 << 20, 'l');
  put("bin/game.exe", "game");
  put("data/level.pak", level);
  put("data/new.pak", content(2 << 20, 'n'));
  ASSERT_TRUE(tool::publish(options("1.0")));
  // Same length, new bytes: 1000 bytes from offset 3145728 are overwritten in place, so the data
  // before and after them keeps its position and its chunks can be found again.
  level.replace(3 << 20, 1000, std::string(1000, 'x'));  // inside one chunk, or two at most
  put("data/level.pak", level);
  put("data/new.pak", content(2 << 20, 'N'));
  auto beta = options("1.1");
  beta.channel = "beta";
  ASSERT_TRUE(tool::publish(beta));

  const ToolRun run = runTool({"diff", site(), site(), "--new-channel", "beta"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string prefix = "with chunk indexes a player downloads ";
  const size_t at = run.out.find(prefix);
  ASSERT_NE(at, std::string::npos) << run.out;
  // stoll stops at the first character that is no digit, so the rest of the sentence does not
  // matter.
  const long long ranged = std::stoll(run.out.substr(at + prefix.size()));
  // The whole of the changed new.pak, and at most two chunks of level.pak.
  EXPECT_GE(ranged, (2 << 20) + 1000);
  // With 256 KiB as the bound for one chunk, the figure must lie between 2097152 + 1000 = 2098152
  // and 2097152 + 524288 = 2621440 bytes.
  EXPECT_LE(ranged, (2 << 20) + 2 * 256 * 1024);
  // 6291456 bytes is what both changed files weigh whole, 4 MiB and 2 MiB; game.exe is the same in
  // both releases and adds nothing.
  EXPECT_NE(run.out.find("of the " + std::to_string((6 << 20))), std::string::npos) << run.out;
}

TEST_F(ChunkIndexesTest, PruneRemovesAnIndexWithItsBlob) {
  const std::string first = content(1 << 20, '1');
  put("bin/game.exe", "game");
  put("data/level.pak", first);
  ASSERT_TRUE(tool::publish(options("1")));
  // Other bytes under the same path give another digest, so once only one release is kept, nothing
  // refers to the first blob any more.
  put("data/level.pak", content(1 << 20, '2'));
  ASSERT_TRUE(tool::publish(options("2")));
  ASSERT_TRUE(hasIndex(sha256Hex(first)));

  tool::PruneOptions o;
  o.siteDir = site();
  o.keep = 1;
  o.grace = 24h;
  // The clock is set 72 hours ahead, so what was published a moment ago is already past the 24
  // hour grace and the test need not wait.
  o.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
          72h;
  auto pruned = tool::prune(o);
  ASSERT_TRUE(pruned) << pruned.error().message();
  // Removed entries are named relative to the site folder, and the index is listed in its own
  // right.
  EXPECT_NE(
      std::find(pruned->removed.begin(), pruned->removed.end(), "game/index/" + sha256Hex(first)),
      pruned->removed.end())
      << testing::PrintToString(pruned->removed);
  EXPECT_FALSE(hasIndex(sha256Hex(first)));
  EXPECT_TRUE(hasIndex(sha256Hex(content(1 << 20, '2'))));
  EXPECT_TRUE(tool::verifySite(site()).ok());
}

}  // namespace
}  // namespace morvane::test
