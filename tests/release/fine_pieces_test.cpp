#include "release/fine_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/content.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

constexpr size_t subMax = defaultSubChunkParams.Max;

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
  SubTables tables(head->Chunks.size());
  for (const ChunkRun& run : runsToRefine(found)) {
    const IndexSpan span = subTablesSpan(*head, run.First, run.End);
    out.tableBytes += span.Length;
    auto read = decodeSubTables(*head, run.First, run.End,
                                std::string_view(encoded).substr(static_cast<size_t>(span.Offset),
                                                                 static_cast<size_t>(span.Length)));
    EXPECT_TRUE(read);
    for (size_t i = run.First; i < run.End; ++i) tables[i] = std::move((*read)[i - run.First]);
  }
  const auto subFound = findSubChunksInSeeds(*head, found, tables, seeds, {});
  bool previousFetched = false;
  for (const BlobPiece& piece : planPieces(*head, found, tables, subFound)) {
    EXPECT_EQ(piece.Offset, static_cast<int64_t>(out.bytes.size()));
    std::string bytes;
    if (piece.fetched()) {
      bytes = wanted.substr(static_cast<size_t>(piece.Offset), piece.Length);
      out.fetched += piece.Length;
      out.ranges += previousFetched ? 0 : 1;
    } else {
      bytes = seedBytes[static_cast<size_t>(piece.From.Seed)].substr(
          static_cast<size_t>(piece.From.Offset), piece.Length);
    }
    previousFetched = piece.fetched();
    out.verified = out.verified && piece.holds(bytes);
    out.bytes += bytes;
  }
  return out;
}

std::string replaced(std::string bytes, size_t at, const std::string& with) {
  return bytes.replace(at, with.size(), with);
}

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
  for (uint32_t n : {10u, 20u, 30u, 40u, 50u}) head.Chunks.push_back({n * 1000, n, {}});
  const std::vector<ChunkRun> runs{{0, 1}, {2, 5}};
  struct Case {
    uint64_t budget;
    std::vector<ChunkRun> kept;
  };
  const Case cases[] = {
      {1000, {{0, 1}, {2, 5}}}, {130, {{0, 1}, {2, 5}}}, {129, {{0, 1}, {2, 4}}},
      {40, {{0, 1}, {2, 3}}},   {39, {{0, 1}}},          {9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    EXPECT_EQ(withinBudget(head, runs, c.budget), c.kept);
  }
}

TEST(FinePiecesTest, PiecesAreCheckedAgainstTheirOwnDigest) {
  FineIndexHead head;
  head.Params = defaultChunkParams;
  head.SubParams = defaultSubChunkParams;
  head.Chunks = {{3000, 2, sha256Digest(std::string(3000, 'a'))}};
  SubTables tables{
      {{1000, subDigestOf(std::string(1000, 'a'))}, {2000, subDigestOf(std::string(2000, 'a'))}}};
  const auto pieces = planPieces(head, {SeedSpan{}}, tables, {{SeedSpan{0, 7}, SeedSpan{}}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].From, (SeedSpan{0, 7}));
  EXPECT_TRUE(pieces[1].fetched());
  EXPECT_EQ(pieces[1].Offset, 1000);
  EXPECT_TRUE(pieces[0].holds(std::string(1000, 'a')));
  EXPECT_FALSE(pieces[0].holds(std::string(999, 'a') + "b"));
  EXPECT_FALSE(pieces[1].holds(std::string(1000, 'a')));

  // Without a table the missing chunk is one piece, checked by its whole digest.
  const auto whole = planPieces(head, {SeedSpan{}}, SubTables(1), {});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_FALSE(whole[0].Sub);
  EXPECT_TRUE(whole[0].holds(std::string(3000, 'a')));
}

}  // namespace
}  // namespace morvane
