/*
 * Checks the planning that puts a blob together from seeds and fetched bytes when an index has
 * sub-chunks. One helper runs the whole path in memory: chunks are looked up in the seeds, tables
 * are read for the runs worth refining, sub-chunks are looked up in turn, and the resulting pieces
 * are joined and counted. The other tests take single steps with hand-made heads, where the
 * sub-chunk counts and offsets are round numbers: budgets and batches, the windows searched in a
 * seed, sampling of seeds, and the digest each piece is held to.
 */
#include "release/fine_pieces.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "release/seed_scan.hpp"
#include "tests/support/content.hpp"
#include "tests/support/index_of_bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

// The unit of the fetch bounds below: an edit can spoil the sub-chunks at both its edges, so it is
// allowed its own bytes plus two of these.
constexpr size_t subMax = defaultSubChunkParams.max;

// What the assembly cost as well as what it gave. `ranges` counts stretches of adjacent fetched
// pieces, not pieces, and `verified` turns false for good at the first piece whose bytes fail its
// digest.
struct Assembled {
  std::string bytes;
  int64_t fetched = 0;
  int ranges = 0;
  int64_t tableBytes = 0;
  bool verified = true;
};

// Does what a launcher does with an index of `wanted` and these seeds: finds the chunks,
// reads the tables of the missing runs out of the encoded index, finds their sub-chunks,
// then puts the blob together from the pieces, fetching from `wanted` what no seed holds.
Assembled assemble(const std::string& wanted, const std::vector<std::string>& seedBytes) {
  test::TempDir dir;
  std::vector<std::string> seeds;
  for (size_t i = 0; i < seedBytes.size(); ++i) {
    seeds.push_back(dir.write("seed" + std::to_string(i), seedBytes[i]));
  }
  const auto index =
      makeFineIndexOfFile(defaultChunkParams, defaultSubChunkParams, dir.write("blob", wanted));
  EXPECT_TRUE(index);
  const std::string encoded = encodeFineIndex(*index);
  const auto head = decodeFineIndexHead(encoded, static_cast<int64_t>(wanted.size()));
  EXPECT_TRUE(head);

  Assembled out;
  const auto found = findInSeeds(topLevel(*head), seeds, {});
  // One entry per chunk of the blob. Those outside the refined runs stay empty, and such a chunk,
  // if missing, is planned as one whole piece.
  SubTables tables(head->chunks.size());
  for (const ChunkRun& run : runsToRefine(found)) {
    const IndexSpan span = subTablesSpan(*head, run.first, run.end);
    out.tableBytes += span.length;
    auto read = decodeSubTables(*head, run.first, run.end,
                                std::string_view(encoded).substr(static_cast<size_t>(span.offset),
                                                                 static_cast<size_t>(span.length)));
    EXPECT_TRUE(read);
    // The tables read are numbered from the run's start: for a run from 2 to 5, chunk 3's table is
    // the second one read.
    for (size_t i = run.first; i < run.end; ++i) tables[i] = std::move((*read)[i - run.first]);
  }
  const auto subFound = findSubChunksInSeeds(*head, found, tables, seeds, {});
  bool previousFetched = false;
  for (const BlobPiece& piece : planPieces(*head, found, tables, subFound)) {
    // Pieces must come in blob order without gap or overlap, since they are simply appended.
    EXPECT_EQ(piece.offset, static_cast<int64_t>(out.bytes.size()));
    std::string bytes;
    if (piece.fetched()) {
      bytes = wanted.substr(static_cast<size_t>(piece.offset), piece.length);
      out.fetched += piece.length;
      // A fetched piece right after another extends the same range; only one that follows a seed
      // piece, or comes first, opens a new one.
      out.ranges += previousFetched ? 0 : 1;
    } else {
      bytes = seedBytes[static_cast<size_t>(piece.from.seed)].substr(
          static_cast<size_t>(piece.from.offset), piece.length);
    }
    previousFetched = piece.fetched();
    out.verified = out.verified && piece.holds(bytes);
    out.bytes += bytes;
  }
  return out;
}

// Overwrites without changing the length, so bytes after the edit keep their offsets.
std::string replaced(std::string bytes, size_t at, const std::string& with) {
  return bytes.replace(at, with.size(), with);
}

// Moves everything after `at` further on, so the seeds hold the same bytes at other offsets.
std::string inserted(std::string bytes, size_t at, const std::string& what) {
  return bytes.insert(at, what);
}

TEST(FinePiecesTest, ChangedChunksCostOnlyTheSubChunksThatChanged) {
  const std::string old = test::content(4 << 20, 'o');
  const std::string fresh = test::content(300 << 10, 'n');
  struct Case {
    const char* name;
    std::string wanted;
    std::vector<std::string> seeds;
    int64_t mostFetched;
    int mostRanges;
  };
  // For 100 changed bytes the bound is 100 + 2 * 8192 = 16484. With the interrupted part, the
  // insertion lies within that seed's 2,000,000 bytes and the old file has all that follows, so
  // hardly anything is left to fetch.
  const Case cases[] = {
      {"100 bytes changed inside a chunk",
       replaced(old, 2'000'000, fresh.substr(0, 100)),
       {old},
       100 + 2 * subMax,
       1},
      {"100 bytes inserted near the start",
       inserted(old, 5000, fresh.substr(0, 100)),
       {old},
       100 + 2 * subMax,
       1},
      {"two edits far apart",
       replaced(replaced(old, 100'000, "xx"), 3'000'000, "yy"),
       {old},
       2 * (2 + 2 * subMax),
       2},
      {"cut short mid-chunk", old.substr(0, 3'333'333), {old}, subMax, 1},
      {"grown at the end", old + fresh, {old}, static_cast<int64_t>(fresh.size() + 2 * subMax), 1},
      {"the old file and an interrupted download's part",
       inserted(old, 1'500'000, "zz"),
       {old, inserted(old, 1'500'000, "zz").substr(0, 2'000'000)},
       subMax,
       1},
      {"identical", old, {old}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Assembled got = assemble(c.wanted, c.seeds);
    EXPECT_TRUE(got.bytes == c.wanted);
    EXPECT_TRUE(got.verified);
    EXPECT_LE(got.fetched, c.mostFetched);
    EXPECT_LE(got.ranges, c.mostRanges);
    // A few chunks' tables: 20 bytes per ~2 KiB of the chunks around each edit.
    EXPECT_LE(got.tableBytes, 16 << 10);
  }
}

// Where no chunk is found, refining is not worth its tables: no run is offered, and the missing
// chunks join into a single range.
TEST(FinePiecesTest, NothingSharedReadsNoTablesAndFetchesTheWhole) {
  const std::string wanted = test::content(2 << 20, 'w');
  const Assembled got = assemble(wanted, {test::content(2 << 20, 'u')});
  EXPECT_TRUE(got.bytes == wanted);
  EXPECT_EQ(got.fetched, static_cast<int64_t>(wanted.size()));
  EXPECT_EQ(got.ranges, 1);
  EXPECT_EQ(got.tableBytes, 0);
}

TEST(FinePiecesTest, TheBudgetKeepsTheFirstRunsAndCutsTheLast) {
  FineIndexHead head;
  for (uint32_t n : {10u, 20u, 30u, 40u, 50u}) head.chunks.push_back({n * 1000, n, {}});
  const std::vector<ChunkRun> runs{{0, 1}, {2, 5}};
  struct Case {
    uint64_t budget;
    std::vector<ChunkRun> kept;
  };
  // The runs cost 10 and 30 + 40 + 50 = 120, so 130 keeps everything. At 129 the last chunk is
  // dropped, at 40 only chunk 2 is left of the second run, and at 39 none of it. Chunk 1 is in no
  // run and costs nothing.
  const Case cases[] = {
      {1000, {{0, 1}, {2, 5}}}, {130, {{0, 1}, {2, 5}}}, {129, {{0, 1}, {2, 4}}},
      {40, {{0, 1}, {2, 3}}},   {39, {{0, 1}}},          {9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    EXPECT_EQ(withinBudget(head, runs, c.budget), c.kept);
  }
}

// Batch after batch every chunk of every run is refined once, each batch within the budget
// but for a lone chunk that is over it alone.
TEST(FinePiecesTest, BatchesCoverEveryRunWithinTheBudget) {
  FineIndexHead head;
  for (uint32_t n : {10u, 20u, 30u, 40u, 50u, 60u}) head.chunks.push_back({n * 1000, n, {}});
  const std::vector<ChunkRun> runs{{0, 1}, {2, 5}};
  struct Case {
    size_t from;
    uint64_t budget;
    std::vector<ChunkRun> batch;
  };
  // `from` may lie outside the runs: from chunk 1 the batch starts at chunk 2, whose 30 fit in 60
  // while 30 + 40 would not. Unlike withinBudget, a budget of 9 still yields chunk 0 with its 10,
  // so that a caller always gets further. Past the last run the batch is empty.
  const Case cases[] = {
      {0, 1000, {{0, 1}, {2, 5}}}, {0, 40, {{0, 1}, {2, 3}}}, {0, 9, {{0, 1}}},  {1, 60, {{2, 3}}},
      {3, 100, {{3, 5}}},          {3, 45, {{3, 4}}},         {4, 10, {{4, 5}}}, {5, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " within " + std::to_string(c.budget));
    EXPECT_EQ(nextBatch(head, runs, c.from, c.budget), c.batch);
  }
  for (const uint64_t budget : {1u, 35u, 45u, 70u, 1000u}) {
    SCOPED_TRACE(budget);
    std::vector<size_t> refined;
    // Each batch starts where the last one ended, and an empty batch ends the loop. With a budget
    // of 45 the batches are chunks 0 and 2, then 3, then 4 alone with its 50.
    for (size_t from = 0;;) {
      const auto batch = nextBatch(head, runs, from, budget);
      if (batch.empty()) break;
      uint64_t subs = 0;
      size_t chunks = 0;
      for (const ChunkRun& run : batch) {
        for (size_t i = run.first; i < run.end; ++i, ++chunks) {
          refined.push_back(i);
          subs += head.chunks[i].subCount;
        }
      }
      EXPECT_TRUE(subs <= budget || chunks == 1) << subs;
      // Must stop the test rather than just fail it, since a batch that does not advance would
      // repeat forever.
      ASSERT_GT(batch.back().end, from) << "each batch goes on";
      from = batch.back().end;
    }
    // Chunks 1 and 5 lie in no run and must not turn up.
    EXPECT_EQ(refined, (std::vector<size_t>{0, 2, 3, 4}));
  }
}

// A batch of several looks in each seed between the places of the found chunks around it.
TEST(FinePiecesTest, SeedWindowsLieBetweenTheFoundChunksAroundABatch) {
  FineIndexHead head;
  for (int i = 0; i < 6; ++i) head.chunks.push_back({100, 1, {}});
  // The upper end of a window with no found chunk after it in that seed.
  constexpr int64_t none = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    // One entry per chunk, as seed and offset; an empty one is a chunk that no seed holds.
    std::vector<SeedSpan> found;
    size_t first, end;
    std::vector<SeedWindow> windows;  // seed 0's, seed 1's
  };
  // Chunks are 100 bytes long, so one found at 50 opens the window at 150. Each seed goes by its
  // own nearest found chunks: at the start, chunk 2 bounds seed 1 at 40 while seed 0 is bounded by
  // chunk 3 at 700. In the moved case the chunk before ends at 1000 and the one after begins at
  // 100, and the window still spans the bytes between, lower end first.
  const std::vector<Case> cases{
      {"in place", {{0, 0}, {}, {}, {0, 300}, {}, {}}, 1, 3, {{100, 300}, {0, none}}},
      {"grown before", {{0, 50}, {}, {}, {0, 1000}, {}, {}}, 1, 3, {{150, 1000}, {0, none}}},
      {"moved", {{0, 900}, {}, {0, 100}, {}, {}, {}}, 1, 2, {{100, 1000}, {0, none}}},
      {"at the start", {{}, {}, {1, 40}, {0, 700}, {}, {}}, 0, 2, {{0, 700}, {0, 40}}},
      {"at the end", {{}, {1, 7}, {}, {}, {}, {}}, 2, 6, {{0, none}, {107, none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seedWindows(head, c.found, 2, c.first, c.end), c.windows);
  }
}

// Seeds that share nothing with the blob are told so from a few stretches of them; any
// stretch that holds a chunk of the blob, or a seed too small to sample, means a scan.
TEST(FinePiecesTest, SeedsThatShareNothingAreToldFromAFewStretches) {
  constexpr size_t mib = size_t{1} << 20;
  const std::string blob = test::content(16 * mib, 'b');
  const std::string unrelated = test::content(16 * mib, 'u');
  const auto index = test::indexOfBytes(blob);
  ASSERT_TRUE(index);
  // Stretches of 512 KiB at every 2 mib.
  const SeedSampling sampling{.stretches = 8, .stretchBytes = mib / 2, .wholeBelow = 4 * mib};
  // Replaces a stretch with one of equal length, so the seed keeps its 16 mib and the sampled
  // places do not move.
  const auto sharing = [&](size_t at, size_t from, size_t length) {
    return std::string(unrelated).replace(at, length, blob.substr(from, length));
  };
  struct Case {
    const char* name;
    std::vector<std::string> seeds;
    bool mayShare;
  };
  // A false answer can miss shared bytes. In the last case they begin 600,000 bytes after the
  // stretch at 2 mib, which covers 524,288, and end before the next at 4 mib. The small seed
  // shares nothing either, but at 2 mib it is below the sampling limit of 4 and so counts as
  // possibly sharing.
  const std::vector<Case> cases{
      {"nothing shared", {unrelated}, false},
      {"the same bytes", {blob}, true},
      {"3 mib of the blob elsewhere", {sharing(6 * mib, mib, 3 * mib)}, true},
      {"a second seed that shares", {unrelated, sharing(0, 9 * mib, 3 * mib)}, true},
      {"a small seed, scanned whole", {unrelated.substr(0, 2 * mib)}, true},
      {"what is shared lies between the stretches",
       {sharing(2 * mib + 600'000, 0, 700'000)},
       false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seeds;
    for (const std::string& bytes : c.seeds) {
      seeds.push_back(dir.write("seed" + std::to_string(seeds.size()), bytes));
    }
    EXPECT_EQ(seedsMayShare(*index, seeds, {}, sampling), c.mayShare);
  }
}

TEST(FinePiecesTest, PiecesAreCheckedAgainstTheirOwnDigest) {
  FineIndexHead head;
  head.params = defaultChunkParams;
  head.subParams = defaultSubChunkParams;
  head.chunks = {{3000, 2, sha256Digest(std::string(3000, 'a'))}};
  // Both sub-chunks are made of the same letter, so their digests differ by length alone; that is
  // why 1000 correct letters must fail for the second piece, which needs 2000.
  SubTables tables{
      {{1000, subDigestOf(std::string(1000, 'a'))}, {2000, subDigestOf(std::string(2000, 'a'))}}};
  // The chunk itself is in no seed, but its first sub-chunk is in seed 0 at offset 7; the second
  // has to be fetched.
  const auto pieces = planPieces(head, {SeedSpan{}}, tables, {{SeedSpan{0, 7}, SeedSpan{}}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].from, (SeedSpan{0, 7}));
  EXPECT_TRUE(pieces[1].fetched());
  EXPECT_EQ(pieces[1].offset, 1000);
  EXPECT_TRUE(pieces[0].holds(std::string(1000, 'a')));
  EXPECT_FALSE(pieces[0].holds(std::string(999, 'a') + "b"));
  EXPECT_FALSE(pieces[1].holds(std::string(1000, 'a')));

  // Without a table the missing chunk is one piece, checked by its whole digest.
  const auto whole = planPieces(head, {SeedSpan{}}, SubTables(1), {});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_FALSE(whole[0].sub);
  EXPECT_TRUE(whole[0].holds(std::string(3000, 'a')));
}

}  // namespace
}  // namespace morvane
