/*
 * Runs Updater::Plan on real files in a temporary folder and checks two things: which manifest
 * paths it returns for download, and which files it opened to decide. A typical test lays out
 * files and a saved state, calls opens.take() to drop the opens made by that setup, runs the plan
 * and takes the counts again. Counts are checked only where OpenCounter::available, so the path
 * checks stand before the skip. Files and state records share the time t7, so a record fits its
 * file until a test changes something.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/updater.hpp"
#include "tests/support/file_attributes.hpp"
#include "tests/support/open_counter.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::OpenCounter;
using test::setModTime;

std::vector<std::string> pathsOf(const std::vector<File>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.Path);
  return paths;
}

// 2024-03-05 14:02:03.1234567 UTC: seven fractional digits, as Windows records them.
const os::TimePoint t7{std::chrono::nanoseconds(1709647323'123456700)};

class PlanTest : public ::testing::Test {
 protected:
  // Lays out a game file and returns its manifest entry.
  File gameFile(const std::string& path, const std::string& content) {
    dir.write(path, content);
    // Set after the write, because writing gives the file the current time and the records in
    // these tests expect t7.
    setModTime(dir.file(path), t7);
    return entry(path, content);
  }
  // Builds the entry from the content alone and leaves the disk untouched, so a test can list a
  // file that is missing or holds other bytes.
  static File entry(const std::string& path, const std::string& content) {
    return File{
        .Path = path, .Size = static_cast<int64_t>(content.size()), .SHA256 = sha256Hex(content)};
  }
  // New bytes of the same length with the old modification time: only a read can tell.
  void tamper(const std::string& path, const std::string& content) {
    // The caller must keep the length equal: nothing here checks it, and another size would no
    // longer fit the record.
    dir.write(path, content);
    setModTime(dir.file(path), t7);
  }
  std::vector<std::string> plan(const morvane::Manifest& manifest) {
    return pathsOf(updater.Plan(manifest));
  }

  test::TempDir dir;
  // This member and the next take their path from dir, so dir must stay declared before them:
  // members are initialised in declaration order.
  Updater updater{.Dir = dir.path()};
  OpenCounter opens{dir.path()};
};

TEST_F(PlanTest, WithoutStateOnlyRightSizedFilesAreHashed) {
  morvane::Manifest manifest{.Version = "1", .Files = {}};
  manifest.Files.push_back(gameFile("right", "correct"));
  manifest.Files.push_back(entry("short", "a longer text"));
  dir.write("short", "short");
  manifest.Files.push_back(entry("missing", "x"));
  manifest.Files.push_back(entry("corrupt", "correct"));
  // Seven bytes like "correct", so the size fits and only the digest shows the difference; "short"
  // has 5 bytes against 13 and needs no hash.
  dir.write("corrupt", "CORRECT");
  // 4096 is a size Linux file systems commonly report for a small folder, so the size alone might
  // not rule it out.
  manifest.Files.push_back(entry("folder", std::string(4096, 'f')));
  ASSERT_TRUE(os::makeDirs(dir.file("folder")));
  manifest.Files.push_back(gameFile("sub/dir/nested", "deep"));
  opens.take();

  EXPECT_EQ(plan(manifest), (std::vector<std::string>{"short", "missing", "corrupt", "folder"}));

  // The plan writes nothing: no state file, no download folder.
  EXPECT_FALSE(dir.exists(stateFileName));
  EXPECT_FALSE(dir.exists(downloadDirName));
  if (!OpenCounter::available) GTEST_SKIP() << OpenCounter::why;
  const auto opened = opens.take();
  EXPECT_EQ(opened.count("right"), 1u);
  EXPECT_EQ(opened.count("corrupt"), 1u);
  EXPECT_EQ(opened.count("short"), 0u) << "a wrong size is settled by the status";
}

TEST_F(PlanTest, MatchingRecordIsTrustedWithoutReadingTheFile) {
  const morvane::Manifest manifest{.Version = "1",
                                   .Files = {gameFile("a", "aaaa"), gameFile("b", "bbbb")}};
  ASSERT_TRUE(updater.writeState(manifest));
  // Size 4 and time t7 still fit the record, so the empty plan below already shows that a was not
  // hashed: its new digest would have put it on the list.
  tamper("a", "AAAA");
  opens.take();

  EXPECT_EQ(plan(manifest), std::vector<std::string>{});

  if (!OpenCounter::available) GTEST_SKIP() << OpenCounter::why;
  const auto opened = opens.take();
  EXPECT_EQ(opened.count("a"), 0u);
  EXPECT_EQ(opened.count("b"), 0u);
  EXPECT_EQ(opened.at(std::string(stateFileName)), 1) << "the state is read once";
}

TEST_F(PlanTest, TouchedFileIsHashedNotDownloaded) {
  const morvane::Manifest manifest{.Version = "1", .Files = {gameFile("a", "aaaa")}};
  ASSERT_TRUE(updater.writeState(manifest));
  // The bytes stay correct and only the time leaves the record, so one read settles that nothing
  // is to be downloaded.
  setModTime(dir.file("a"), t7 + 1s);
  opens.take();

  EXPECT_EQ(plan(manifest), std::vector<std::string>{});
  const size_t reads = opens.take().count("a");
  if (!OpenCounter::available) GTEST_SKIP() << OpenCounter::why;
  EXPECT_EQ(reads, 1u);
}

TEST_F(PlanTest, RecordMustMatchPathDigestAndInstant) {
  const std::string content = "content";
  const File file = entry("Data.pak", content);
  struct Case {
    const char* name;
    std::string recordPath;
    std::string recordDigest;
    os::TimePoint recordTime;
    bool hashed;
  };
  // At most one field of the record is off per case while the file on disk is right, so the plan
  // is empty each time and only the reads tell whether the record was used.
  const Case cases[] = {
      {"exact record", "Data.pak", file.SHA256, t7, false},
      {"path in other letter case", "data.pak", file.SHA256, t7, true},
      {"other digest", "Data.pak", sha256Hex("old"), t7, true},
      {"one nanosecond off", "Data.pak", file.SHA256, t7 + 1ns, true},
  };
  std::map<std::string, size_t> reads;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gameFile(file.Path, content);
    const installed state{.Version = "1",
                          .Files = {{c.recordPath, {file.Size, c.recordDigest, c.recordTime}}}};
    const auto text = encodeState(state);
    ASSERT_TRUE(text);
    dir.write(stateFileName, *text);
    opens.take();

    EXPECT_EQ(plan(morvane::Manifest{.Version = "1", .Files = {file}}), std::vector<std::string>{});
    reads[c.name] = opens.take().count(file.Path);
  }

  // GTEST_SKIP returns from the test, so inside the loop above it would drop the plan checks of
  // the later cases.
  if (!OpenCounter::available) GTEST_SKIP() << OpenCounter::why;
  for (const auto& c : cases) EXPECT_EQ(reads[c.name], c.hashed ? 1u : 0u) << c.name;
}

TEST_F(PlanTest, RecordWrittenInAnotherZoneIsTheSameInstant) {
  const File file = gameFile("a", "aaaa");
  // 14:02:03.1234567Z written as Tokyo's local time.
  dir.write(stateFileName, R"({"version": "1", "files": {"a": {"size": 4, "sha256": ")" +
                               file.SHA256 +
                               R"(", "modTime": "2024-03-05T23:02:03.1234567+09:00"}}})");
  tamper("a", "AAAA");
  opens.take();

  EXPECT_EQ(plan(morvane::Manifest{.Version = "1", .Files = {file}}), std::vector<std::string>{});
  if (!OpenCounter::available) GTEST_SKIP() << OpenCounter::why;
  EXPECT_EQ(opens.take().count("a"), 0u);
}

TEST_F(PlanTest, NewReleaseDigestHashesTheFileAndKeepsCorrectContent) {
  const morvane::Manifest oldRelease{.Version = "1",
                                     .Files = {gameFile("updated", "v1"), gameFile("stale", "v1")}};
  ASSERT_TRUE(updater.writeState(oldRelease));
  const morvane::Manifest newRelease{.Version = "2",
                                     .Files = {entry("updated", "v2"), entry("stale", "v2")}};
  // Both records still fit by size and time but hold the digest of v1. Hashing finds v2 already in
  // updated, while stale still holds v1 and must be downloaded.
  tamper("updated", "v2");
  opens.take();

  EXPECT_EQ(plan(newRelease), std::vector<std::string>{"stale"});

  if (!OpenCounter::available) GTEST_SKIP() << OpenCounter::why;
  const auto opened = opens.take();
  EXPECT_EQ(opened.count("updated"), 1u);
  EXPECT_EQ(opened.count("stale"), 1u);
}

TEST_F(PlanTest, ManifestWithoutFilesGivesAnEmptyPlanAndReadsNoGameFile) {
  const morvane::Manifest installed{.Version = "1", .Files = {gameFile("a", "aaaa")}};
  ASSERT_TRUE(updater.writeState(installed));
  setModTime(dir.file("a"), t7 + 1s);  // touched: a release that lists it would hash it
  opens.take();
  // The plan covers what the manifest lists, so a stays out of it although it is on disk and in
  // the state.
  EXPECT_EQ(plan(morvane::Manifest{.Version = "2", .Files = {}}), std::vector<std::string>{});
  const size_t reads = opens.take().count("a");
  if (!OpenCounter::available) GTEST_SKIP() << OpenCounter::why;
  EXPECT_EQ(reads, 0u);
}

TEST_F(PlanTest, StateCutShortMakesEveryFileHashed) {
  const morvane::Manifest manifest{.Version = "1", .Files = {gameFile("a", "aaaa")}};
  ASSERT_TRUE(updater.writeState(manifest));
  const std::string text = dir.read(stateFileName);
  // Losing one byte discards the whole state: the record of a is not used, Version() is empty
  // instead of "1", and the hash alone finds the file good.
  dir.write(stateFileName, text.substr(0, text.size() - 1));
  opens.take();

  EXPECT_EQ(plan(manifest), std::vector<std::string>{});
  EXPECT_EQ(updater.Version(), "");
  if (!OpenCounter::available) GTEST_SKIP() << OpenCounter::why;
  EXPECT_EQ(opens.take().count("a"), 1u);
}

}  // namespace
}  // namespace morvane
