// Apply with an index that has a second level: a small edit inside a chunk costs the site
// the few sub-chunks it touched and the tables of that chunk, not the chunk; and whatever
// the site does with ranges of the index, what is installed is the blob.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "os/os.hpp"
#include "release/fine_fetch.hpp"
#include "release/fine_index.hpp"
#include "release/hash.hpp"
#include "release/ranged_fetch.hpp"
#include "release/updater.hpp"
#include "tests/support/content.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/ranged_blob.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/validated.hpp"

namespace morvane {
namespace {

using test::content;
using test::RangeFault;

constexpr size_t mib = size_t{1} << 20;
constexpr int64_t subMax = defaultSubChunkParams.max;

std::string indexBytes(const std::string& blob, int version) {
  size_t at = 0;
  const ReadFunc read = [&](std::span<char> buffer) -> Result<size_t> {
    const size_t n = std::min(buffer.size(), blob.size() - at);
    std::copy_n(blob.data() + at, n, buffer.data());
    at += n;
    return n;
  };
  if (version == 1) return encodeChunkIndex(*makeChunkIndex(defaultChunkParams, read));
  return encodeFineIndex(*makeFineIndex(defaultChunkParams, defaultSubChunkParams, read));
}

enum class IndexServed {
  v1,           // a version 1 index, whole or by range
  v2,           // version 2, ranges answered right
  v2Whole,      // version 2 from a server that answers every request with the whole file
  v2Shifted,    // version 2, ranges answered with the bytes 4 further on
  v2OnePart,    // version 2, several ranges answered with a 206 of the first alone
  v2Reordered,  // version 2, several ranges answered with their parts last first
};

// `old` with one byte changed at `edits` places spread evenly over it.
std::string scatteredEdits(std::string old, size_t edits) {
  for (size_t k = 0; k < edits; ++k) old[(2 * k + 1) * old.size() / (2 * edits)] ^= 0x5a;
  return old;
}

class FineApplyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustSharedCa(); }

  FineApplyTest() : dir(root.file("game")) {}

  struct Sent {
    int64_t blob = 0;
    int64_t index = 0;
    std::vector<std::string> blobRanges;  // the Range header of each blob request
    size_t indexRequests = 0;
  };

  // Installs `wanted` over `old` and tells what the site sent.
  Sent update(const std::string& old, const std::string& wanted, IndexServed served,
              RangeFault blobFault = RangeFault::none) {
    const File file{.Path = "data/archive.pak",
                    .Size = static_cast<int64_t>(wanted.size()),
                    .SHA256 = sha256Hex(wanted)};
    auto blobSent = std::make_shared<std::atomic<int64_t>>(0);
    auto indexSent = std::make_shared<std::atomic<int64_t>>(0);
    site.on("/game/blobs/" + file.SHA256, test::rangedBlob(wanted, blobSent, blobFault));
    const std::string index = indexBytes(wanted, served == IndexServed::v1 ? 1 : 2);
    const RangeFault indexFault = served == IndexServed::v2Whole       ? RangeFault::ignored
                                  : served == IndexServed::v2Shifted   ? RangeFault::shifted
                                  : served == IndexServed::v2OnePart   ? RangeFault::onePart
                                  : served == IndexServed::v2Reordered ? RangeFault::reordered
                                                                       : RangeFault::none;
    site.on("/game/index/" + file.SHA256, test::rangedBlob(index, indexSent, indexFault));
    EXPECT_TRUE(os::removeAll(dir));
    root.write("game/data/archive.pak", old);
    const size_t blobBefore = site.requests("/game/blobs/" + file.SHA256).size();
    const size_t indexBefore = site.requests("/game/index/" + file.SHA256).size();

    const Updater updater{.Site = site.url(), .Dir = dir, .Channel = "", .Client = nullptr};
    const Manifest manifest{.Version = "2",
                            .PublishedAt = {},
                            .Executable = file.Path,
                            .Files = {file},
                            .Launcher = std::nullopt};
    const Status applied =
        updater.Apply({}, test::validated(manifest), {file}, [](const Progress&) {});
    EXPECT_TRUE(applied) << applied.error().message();
    EXPECT_TRUE(root.read("game/data/archive.pak") == wanted) << "the blob, byte for byte";
    std::vector<std::string> ranges;
    const auto blobRequests = site.requests("/game/blobs/" + file.SHA256);
    for (size_t i = blobBefore; i < blobRequests.size(); ++i) {
      ranges.push_back(blobRequests[i].header("Range"));
    }
    return {blobSent->load(), indexSent->load(), ranges,
            site.requests("/game/index/" + file.SHA256).size() - indexBefore};
  }

  test::TempDir root;
  std::string dir;
  test::HttpsServer site;
};

TEST_F(FineApplyTest, ASmallEditInsideAChunkCostsItsSubChunks) {
  const std::string old = content(8 * mib, 'o');
  std::string changed = old;
  for (size_t i = 0; i < 100; ++i) changed[5 * mib + i] ^= 0x5a;
  const std::string inserted = old.substr(0, 3000) + content(100, 'i') + old.substr(3000);
  std::string twoEdits = old;
  twoEdits[mib] ^= 1;
  twoEdits[6 * mib] ^= 1;

  struct Case {
    const char* name;
    std::string wanted;
    int64_t blobAtMost;  // with the second level
  };
  const Case cases[] = {
      {"100 bytes changed", changed, 100 + 2 * subMax},
      {"100 bytes inserted near the start", inserted, 100 + 2 * subMax},
      {"two bytes far apart", twoEdits, 2 * (1 + 2 * subMax)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sent one = update(old, c.wanted, IndexServed::v1);
    const Sent two = update(old, c.wanted, IndexServed::v2);
    EXPECT_LE(two.blob, c.blobAtMost);
    EXPECT_LT(two.blob * 4, one.blob) << "a quarter of the chunks' bytes, at most";
    EXPECT_LT(two.blob + two.index, one.blob + one.index);
    std::printf("[ figures  ] %-36s v1 blob %7lld index %6lld   v2 blob %6lld index %6lld\n",
                c.name, static_cast<long long>(one.blob), static_cast<long long>(one.index),
                static_cast<long long>(two.blob), static_cast<long long>(two.index));
  }
}

// Edits all over a file: the tables of the chunks they touched come many ranges to a
// request, and so do their sub-chunks. A site that answers several ranges of the index
// otherwise is read one range a request, or its tables are left for whole chunks.
TEST_F(FineApplyTest, ScatteredEditsReadTablesAndSubChunksInAFewRequests) {
  constexpr size_t edits = 40;
  const std::string old = content(16 * mib, 'o');
  const std::string wanted = scatteredEdits(old, edits);
  const Sent right = update(old, wanted, IndexServed::v2);
  EXPECT_LE(right.indexRequests, 3u) << "the head, the chunk table, the sub-chunk tables";
  EXPECT_EQ(right.blobRanges.size(), 1u);
  EXPECT_LE(right.blob, static_cast<int64_t>(edits * (1 + 2 * subMax + 200)));
  std::printf("[ figures  ] %zu edits: index %lld bytes in %zu requests, blob %lld in %zu\n", edits,
              static_cast<long long>(right.index), right.indexRequests,
              static_cast<long long>(right.blob), right.blobRanges.size());

  struct Case {
    const char* name;
    IndexServed served;
    bool subChunks;  // the tables were read all the same, one range a request
  };
  const Case cases[] = {
      {"one part for several ranges of the index", IndexServed::v2OnePart, true},
      {"the index's parts out of order", IndexServed::v2Reordered, false},
      {"the index's ranges shifted", IndexServed::v2Shifted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sent sent = update(old, wanted, c.served);
    for (const std::string& range : sent.blobRanges) {
      EXPECT_EQ(range.find(','), std::string::npos) << "one range a request, once refused";
    }
    if (c.subChunks) {
      EXPECT_GT(sent.indexRequests, right.indexRequests) << "the tables one range a request";
      EXPECT_LE(sent.blob, right.blob);
    } else {
      EXPECT_LE(sent.indexRequests, right.indexRequests) << "no table asked again";
      EXPECT_GT(sent.blob, right.blob);
    }
  }
}

// Half of an archive's chunks changed by small edits all over them: refined in batches far
// smaller than the refinement, every run still costs only its changed sub-chunks, and no
// batch plans more sub-chunks than the budget allows.
TEST_F(FineApplyTest, ARefinementLargerThanABatchRefinesEveryRunInBatches) {
  const std::string old = content(8 * mib, 'o');
  std::string wanted = old;
  size_t edits = 0;
  for (size_t stretch = 0; stretch < wanted.size(); stretch += 2 * mib) {
    for (size_t at = stretch; at < stretch + mib; at += 16 << 10, ++edits) wanted[at + 999] ^= 0x5a;
  }
  const File file{.Path = "data/archive.pak",
                  .Size = static_cast<int64_t>(wanted.size()),
                  .SHA256 = sha256Hex(wanted)};
  auto blobSent = std::make_shared<std::atomic<int64_t>>(0);
  auto indexSent = std::make_shared<std::atomic<int64_t>>(0);
  site.on("/game/blobs/" + file.SHA256, test::rangedBlob(wanted, blobSent));
  site.on("/game/index/" + file.SHA256, test::rangedBlob(indexBytes(wanted, 2), indexSent));
  const std::string seed = root.write("old.pak", old);
  const auto client = newDefaultHttpClient();
  const auto index = fetchSiteIndex(*client, site.url(), file, {});
  ASSERT_TRUE(index && index->fine);
  uint32_t widest = 0;  // a lone chunk over the budget is a batch of its own
  for (const auto& chunk : index->fine->chunks) widest = std::max(widest, chunk.subCount);

  struct Result {
    int64_t blob = 0;
    uint64_t mostRefined = 0;
    size_t requests = 0;
  };
  const auto assemble = [&](uint64_t budget) {
    blobSent->store(0);
    const size_t before = site.requests().size();
    std::atomic<int64_t> counter{0};
    const RangedJob job{.url = site.url() + "/game/blobs/" + file.SHA256,
                        .file = &file,
                        .index = &index->chunks,
                        .fine = &*index->fine,
                        .indexUrl = index->url,
                        .seeds = {seed},
                        .partPath = root.file("blob.part"),
                        .counter = &counter,
                        .reused = nullptr,
                        .refineBudget = budget};
    const RangedOutcome outcome = assembleFromSeeds(*client, {}, job);
    EXPECT_TRUE(outcome.status) << outcome.status.error().message();
    EXPECT_TRUE(root.read("blob.part") == wanted) << "the blob, byte for byte";
    EXPECT_EQ(counter.load(), file.Size);
    return Result{blobSent->load(), outcome.mostRefined, site.requests().size() - before};
  };
  const Result oneBatch = assemble(refineBudget);
  EXPECT_LE(oneBatch.blob, static_cast<int64_t>(edits * (1 + 2 * subMax + 200)));
  for (const uint64_t budget : {uint64_t{400}, uint64_t{64}}) {
    SCOPED_TRACE(budget);
    const Result batched = assemble(budget);
    EXPECT_GT(oneBatch.mostRefined, 4 * budget) << "the refinement spans several batches";
    EXPECT_LE(batched.mostRefined, std::max<uint64_t>(budget, widest));
    EXPECT_GT(batched.requests, oneBatch.requests) << "a batch's tables and ranges apart";
    // Every run refined: as few bytes as in one batch, but for the parts' heads.
    EXPECT_LE(batched.blob, oneBatch.blob + static_cast<int64_t>(edits * 200));
    std::printf(
        "[ figures  ] %zu edits, budget %5llu: blob %7lld, %3zu requests, at most %llu "
        "sub-chunks planned (one batch: %lld, %llu)\n",
        edits, static_cast<unsigned long long>(budget), static_cast<long long>(batched.blob),
        batched.requests, static_cast<unsigned long long>(batched.mostRefined),
        static_cast<long long>(oneBatch.blob),
        static_cast<unsigned long long>(oneBatch.mostRefined));
  }
}

// Seeds that share no chunk with the blob: one plain download, no sub-chunk table read.
TEST_F(FineApplyTest, NothingSharedIsOnePlainDownload) {
  const std::string wanted = content(3 * mib, 'w');
  const Sent sent = update(content(3 * mib, 'u'), wanted, IndexServed::v2);
  EXPECT_EQ(sent.blob, static_cast<int64_t>(wanted.size()));
  EXPECT_EQ(sent.blobRanges, std::vector<std::string>{""});
  const FineIndex index =
      *decodeFineIndex(indexBytes(wanted, 2), static_cast<int64_t>(wanted.size()));
  EXPECT_EQ(sent.index, static_cast<int64_t>(fineIndexHeadBytes +
                                             fineChunkEntryBytes * index.head.chunks.size()) +
                            static_cast<int64_t>(fineIndexHeadBytes))
      << "the head twice (once alone) and the chunk table, no sub-chunk table";
}

// A site that answers no range of the index, or the wrong one, costs the second level's
// saving and nothing else: the chunks are fetched whole, each checked.
TEST_F(FineApplyTest, IndexRangesAnsweredWronglyFallBackToWholeChunks) {
  const std::string old = content(4 * mib, 'o');
  std::string wanted = old;
  for (size_t i = 0; i < 50; ++i) wanted[2 * mib + i] ^= 0x11;
  const Sent right = update(old, wanted, IndexServed::v2);

  struct Case {
    const char* name;
    IndexServed served;
    RangeFault blobFault;
  };
  const Case cases[] = {
      {"the index's ranges ignored", IndexServed::v2Whole, RangeFault::none},
      {"the index's ranges shifted", IndexServed::v2Shifted, RangeFault::none},
      {"a sub-chunk's bytes wrong", IndexServed::v2, RangeFault::wrongBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sent sent = update(old, wanted, c.served, c.blobFault);
    EXPECT_GT(sent.blob, right.blob);
  }
}

}  // namespace
}  // namespace morvane
