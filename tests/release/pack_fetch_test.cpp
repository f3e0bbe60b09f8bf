/*
 * Checks the three steps that get small files out of packs: planning byte ranges for the wanted
 * files, grouping ranges into batches, and fetching one range into temporary files. The first two
 * are pure calculations, tested on tables of cases; the third runs against a local HTTPS server
 * that can misbehave in a chosen way. Packs built in memory supply the bytes, the index and the
 * expected offsets. Planned ranges refer back to the File objects by pointer, so a pack's files
 * must stay in place while its ranges are in use.
 */
#include "release/pack_fetch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/narrow.hpp"
#include "os/os.hpp"
#include "tests/support/content.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/ranged_blob.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

// The i-th elements of bytes, files and the index entries describe the same file. No offset is
// stored: a file starts where the sizes before it add up to.
struct Packed {
  std::vector<std::string> bytes;  // each file's
  std::vector<File> files;
  std::string pack;  // the files one after another
  IndexedPack indexed;
};

// Sizes 100, 200, 300 put the files at offsets 0, 100 and 300. Each file gets the next letter from
// seed, so that equal sizes still give different contents and digests.
Packed makePack(const std::vector<size_t>& sizes, char seed = 'a') {
  Packed out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    out.bytes.push_back(test::content(sizes[i], static_cast<char>(seed + narrow<int>(i))));
    out.files.push_back(File{"f/" + std::to_string(i), static_cast<int64_t>(sizes[i]),
                             sha256Hex(out.bytes.back())});
    out.pack += out.bytes.back();
    out.indexed.index.entries.push_back(
        {static_cast<uint32_t>(sizes[i]), sha256Digest(out.bytes.back())});
  }
  // Taken only after the loop, since the digest names the complete pack.
  out.indexed.digest = sha256Hex(out.pack);
  return out;
}

// Each range as "pack-letter first-last: paths".
std::string describe(const std::vector<PackRange>& ranges, const std::string& firstPack) {
  // Whatever is not firstPack prints as B, so this tells only two packs apart. The letter matters
  // because both packs name their files f/0, f/1 and so on.
  std::string text;
  for (const auto& range : ranges) {
    text += range.pack == firstPack ? "A " : "B ";
    text += std::to_string(range.bytes.first) + "-" + std::to_string(range.bytes.last) + ":";
    for (const auto& file : range.files) text += " " + file.file->Path;
    text += "; ";
  }
  return text;
}

// Pack a's files start at 0, 100, 300, 600 and 1000, and it ends at 1500; the last byte of a range
// is inclusive. With a bound of 600 the first three files fill a range exactly, and f/3 would make
// it 1000, so it opens another. A single file larger than the bound still gets its range, as files
// are not split. Files asked for out of order come back in pack order.
TEST(PackRangesTest, AdjacentFilesShareARangeUpToItsBound) {
  const Packed a = makePack({100, 200, 300, 400, 500});
  Packed b = makePack({10, 20}, 'x');
  // The second pack holds a's first file too: the first pack that holds it serves it.
  b.indexed.index.entries.push_back(a.indexed.index.entries[0]);
  const std::vector<IndexedPack> packs = {a.indexed, b.indexed};
  const auto of = [](const Packed& p, std::vector<size_t> which) {
    std::vector<const File*> out;
    for (size_t i : which) out.push_back(&p.files[i]);
    return out;
  };
  // Keeps the digest of f/2 but claims 301 bytes: a digest match alone must not be enough, and the
  // file is left out of the plan without an error.
  File wrongSize = a.files[2];
  wrongSize.Size += 1;
  File samePathless = a.files[1];
  samePathless.Path = "elsewhere";
  struct Case {
    const char* name;
    std::vector<const File*> wanted;
    int64_t maxRange;
    std::string ranges;
  };
  const Case cases[] = {
      {"every file: the whole pack", of(a, {0, 1, 2, 3, 4}), 1 << 20,
       "A 0-1499: f/0 f/1 f/2 f/3 f/4; "},
      {"a gap splits", of(a, {0, 1, 3}), 1 << 20, "A 0-299: f/0 f/1; A 600-999: f/3; "},
      {"the bound splits", of(a, {0, 1, 2, 3}), 600, "A 0-599: f/0 f/1 f/2; A 600-999: f/3; "},
      {"a file over the bound alone", of(a, {3, 4}), 300, "A 600-999: f/3; A 1000-1499: f/4; "},
      {"files of two packs",
       {&a.files[4], &b.files[1], &b.files[0]},
       1 << 20,
       "A 1000-1499: f/4; B 0-29: f/0 f/1; "},
      {"a size the pack does not hold", {&wrongSize}, 1 << 20, ""},
      {"the same bytes under two paths, taken once",
       {&a.files[1], &samePathless},
       1 << 20,
       "A 100-299: f/1; "},
      {"nothing wanted", {}, 1 << 20, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(planPackRanges(c.wanted, packs, c.maxRange), a.indexed.digest), c.ranges)
        << c.name;
  }
}

// A total equal to the byte bound still fits: 10 + 10 + 50 fill 70, and the next 10 starts a
// batch. With 30, the first two make 20, the 50 goes alone, and the last 10 may not join it. A
// change of pack ends a batch however wide the bounds.
TEST(PackRangesTest, ABatchIsOnePacksRangesWithinBothBounds) {
  // The file list stays empty because batches depend only on the pack and the byte positions.
  const auto range = [](const char* pack, int64_t first, int64_t last) {
    return PackRange{pack, ByteRange{first, last}, {}};
  };
  // Sizes 10, 10, 50, 10 of pack a, then 10 of pack b.
  const std::vector<PackRange> ranges = {range("a", 0, 9), range("a", 20, 29), range("a", 40, 89),
                                         range("a", 100, 109), range("b", 0, 9)};
  struct Case {
    const char* name;
    size_t maxRanges;
    int64_t maxBytes;
    std::vector<size_t> sizes;  // ranges per batch, in order
  };
  const Case cases[] = {
      {"wide bounds: one batch a pack", 64, 1000, {4, 1}},
      {"at most two ranges", 2, 1000, {2, 2, 1}},
      {"at most 70 bytes", 64, 70, {3, 1, 1}},
      {"a range beyond the byte bound stands alone", 64, 30, {2, 1, 1, 1}},
      {"one range a batch", 1, 1000, {1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto batches = batchPackRanges(ranges, c.maxRanges, c.maxBytes);
    std::vector<size_t> sizes;
    size_t next = 0;
    for (const auto& batch : batches) {
      sizes.push_back(batch.size());
      // Compares addresses, not contents: a batch is a view into ranges, so ranges must outlive
      // it.
      EXPECT_EQ(batch.data(), ranges.data() + next) << "batches in order, none skipped";
      next += batch.size();
    }
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(PackRangeFetchTest, EachFileIsCheckedOnItsOwnAndOnlyVerifiedOnesAreDelivered) {
  test::trustSharedCa();
  const Packed p = makePack({1000, 2000, 3000, 4000});
  // All but the first file: a site that ignores ranges sends those bytes first.
  const std::vector<PackRange> ranges =
      planPackRanges({&p.files[1], &p.files[2], &p.files[3]}, {p.indexed}, 1 << 20);
  // Stops the test here, because ranges[0] is used below.
  ASSERT_EQ(ranges.size(), 1u);
  // The flipped byte of RangeFault::wrongBytes lies in the middle of the range: in f/2.
  struct Case {
    const char* name;
    std::vector<std::string> delivered;
    test::RangeFault fault;
    bool faulted;
  };
  const Case cases[] = {
      {"a good site", {"f/1", "f/2", "f/3"}, test::RangeFault::none, false},
      {"one file's bytes wrong", {"f/1", "f/3"}, test::RangeFault::wrongBytes, false},
      {"ranges ignored: the whole pack", {"f/1", "f/2", "f/3"}, test::RangeFault::ignored, true},
      {"other bytes than asked", {}, test::RangeFault::shifted, true},
      {"ranges refused", {}, test::RangeFault::refused, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::HttpsServer site;
    const auto sent = std::make_shared<std::atomic<int64_t>>(0);
    site.on("/pack", test::rangedBlob(p.pack, sent, c.fault));
    std::atomic<int64_t> counter{0};
    // Named by digest, in a directory made anew for each case, so nothing left by one case can
    // pass for a delivery in the next.
    const auto partOf = [&](const File& file) { return dir.file(file.SHA256 + ".part"); };
    const auto client = newDefaultHttpClient();
    const PackRangeOutcome outcome =
        fetchPackRange(*client, {}, site.url() + "/pack", ranges[0], partOf, counter);

    std::vector<std::string> delivered;
    int64_t bytes = 0;
    for (const File* file : outcome.delivered) {
      delivered.push_back(file->Path);
      bytes += file->Size;
      // Pointer subtraction gives the index only because planning was handed pointers into
      // p.files; a pointer to a copy would make it meaningless.
      const size_t i = static_cast<size_t>(file - p.files.data());
      EXPECT_EQ(dir.read(file->SHA256 + ".part"), p.bytes[i]) << c.name << ": " << file->Path;
    }
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(outcome.rangesFaulted, c.faulted) << c.name;
    // With f/2 damaged the counter must end at 2000 + 4000 = 6000, although 9000 bytes were asked
    // for.
    EXPECT_EQ(counter.load(), bytes) << c.name << ": only verified bytes count";
    // Goes over all four files, including f/0, which nobody asked for: when the site ignores
    // ranges its bytes arrive too, and they must leave no file behind.
    for (const auto& file : p.files) {
      const bool isDelivered =
          std::find(delivered.begin(), delivered.end(), file.Path) != delivered.end();
      EXPECT_EQ(os::lstatFile(partOf(file)).has_value(), isDelivered)
          << c.name << ": no temporary file but a verified one stays: " << file.Path;
    }
    if (c.fault == test::RangeFault::none) {
      EXPECT_TRUE(outcome.status.has_value()) << outcome.status.error().message();
      // The pack's 10000 bytes less the 1000 of f/0, sent in answer to a single request.
      EXPECT_EQ(sent->load(), 9000);
      ASSERT_EQ(site.requests().size(), 1u);
      EXPECT_EQ(site.requests()[0].header("Range"), "bytes=1000-9999");
    }
  }
}

}  // namespace
}  // namespace morvane
