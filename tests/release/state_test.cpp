#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/updater.hpp"
#include "tests/support/file_attributes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/time_zone.hpp"

namespace morvane {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Local time decides how modification times are written, so each test fixes the zone.
using test::ScopedTimeZone;

os::TimePoint at(year_month_day day, nanoseconds sinceMidnight) {
  return os::TimePoint(sys_days(day).time_since_epoch() + sinceMidnight);
}

using test::setModTime;

// SHA-256 of "a", "bb" and "ccc".
const std::string digestA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const std::string digestB = "3b64db95cb55c763391c707108489ae18b4112d783300de38e033b4c98c3deaf";
const std::string digestC = "64daa44ad493ff28a96effab6e77f1732a3d97d83241581b37dbd70a7a4900fe";
// 14:02:03.1234567 UTC on 5 March 2024: seven fractional digits, as Windows records them.
const os::TimePoint t7 = at(2024y / March / 5, 14h + 2min + 3s + 123456700ns);
const os::TimePoint tWhole = at(2024y / March / 5, 14h + 2min + 3s);
const os::TimePoint tNano = at(1999y / December / 31, 23h + 59min + 59s + 999999999ns);

TEST(EncodeStateTest, WritesTheExactIndentedLayout) {
  ScopedTimeZone utc("UTC");
  const installed state{
      .Version = "1.4.2 <beta>",
      .Files = {{"b/x", {2, digestB, tWhole}},
                {"a/y", {1, digestA, t7}},
                {"a&b", {3, digestC, tNano}}},
  };

  const auto text = encodeState(state);

  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, R"({
  "version": "1.4.2 \u003cbeta\u003e",
  "files": {
    "a\u0026b": {
      "size": 3,
      "sha256": "64daa44ad493ff28a96effab6e77f1732a3d97d83241581b37dbd70a7a4900fe",
      "modTime": "1999-12-31T23:59:59.999999999Z"
    },
    "a/y": {
      "size": 1,
      "sha256": "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
      "modTime": "2024-03-05T14:02:03.1234567Z"
    },
    "b/x": {
      "size": 2,
      "sha256": "3b64db95cb55c763391c707108489ae18b4112d783300de38e033b4c98c3deaf",
      "modTime": "2024-03-05T14:02:03Z"
    }
  }
})");
}

TEST(EncodeStateTest, EmptyStateKeepsBothMembers) {
  const auto text = encodeState(installed{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"version\": \"\",\n  \"files\": {}\n}");
}

struct ZoneCase {
  const char* name;
  const char* zone;
  std::string modTime;
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.zone; }

class EncodeStateZoneTest : public ::testing::TestWithParam<ZoneCase> {};

// One zone a test: a Windows process keeps the zone it started in.
TEST_P(EncodeStateZoneTest, TimesCarryTheLocalOffsetAndReadBackAsTheSameInstant) {
  const installed state{.Version = "1", .Files = {{"f", {1, digestA, t7}}}};
  ScopedTimeZone zone(GetParam().zone);
  const auto text = encodeState(state);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"modTime\": \"" + GetParam().modTime + "\""), std::string::npos) << *text;
  EXPECT_EQ(decodeState(*text), state);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, EncodeStateZoneTest,
    ::testing::Values(ZoneCase{"UTC", "UTC", "2024-03-05T14:02:03.1234567Z"},
                      ZoneCase{"Plus3", "<+03>-3", "2024-03-05T17:02:03.1234567+03:00"},
                      ZoneCase{"EuropeMoscow", "Europe/Moscow",
                               "2024-03-05T17:02:03.1234567+03:00"},
                      ZoneCase{"Minus0530", "<-0530>5:30", "2024-03-05T08:32:03.1234567-05:30"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DecodeStateTest, TakesWhatItCanAndNothingFromMalformedText) {
  const std::string tA = "2024-03-05T14:02:03.1234567Z";
  const std::string fileA =
      R"({"size": 1, "sha256": ")" + digestA + R"(", "modTime": ")" + tA + "\"}";
  const installed full{.Version = "7", .Files = {{"a", {1, digestA, t7}}}};
  const installed filesOnly{.Version = "", .Files = {{"a", {1, digestA, t7}}}};

  struct Case {
    const char* name;
    std::string text;
    installed want;
  };
  const Case cases[] = {
      {"well formed", R"({"version": "7", "files": {"a": )" + fileA + "}}", full},
      {"white space around", " \n\t{\"version\": \"7\", \"files\": {\"a\": " + fileA + "}}\r\n ",
       full},
      {"text after the closing brace", R"({"version": "7", "files": {"a": )" + fileA + "}} x",
       installed{}},
      {"a second value", R"({"version": "7"} {"version": "8"})", installed{}},
      {"cut short", R"({"version": "7", "files": {"a": )" + fileA.substr(0, 30), installed{}},
      {"empty", "", installed{}},
      {"literal null", "null", installed{}},
      {"an array", "[1, 2]", installed{}},
      {"version a number", R"({"version": 7, "files": {"a": )" + fileA + "}}", filesOnly},
      {"files null", R"({"version": "7", "files": null})", installed{.Version = "7", .Files = {}}},
      {"files a list", R"({"version": "7", "files": [{"size": 1}]})",
       installed{.Version = "7", .Files = {}}},
      {"files missing", R"({"version": "7"})", installed{.Version = "7", .Files = {}}},
      {"names in other letter case",
       R"({"VERSION": "7", "Files": {"a": {"SIZE": 1, "Sha256": ")" + digestA +
           R"(", "modtime": ")" + tA + "\"}}}",
       full},
      {"unknown members", R"({"extra": [1], "version": "7", "files": {"a": )" + fileA + "}}", full},
      {"size as text, bad time",
       R"({"version": "7", "files": {"a": {"size": "1", "sha256": ")" + digestA +
           R"(", "modTime": "yesterday"}}})",
       installed{.Version = "7", .Files = {{"a", {0, digestA, {}}}}}},
      {"size with a fraction, time a number",
       R"({"version": "7", "files": {"a": {"size": 1.5, "sha256": ")" + digestA +
           R"(", "modTime": 5}}})",
       installed{.Version = "7", .Files = {{"a", {0, digestA, {}}}}}},
      {"size beyond 64 bits", R"({"files": {"a": {"size": 9223372036854775808}}})",
       installed{.Version = "", .Files = {{"a", {0, "", {}}}}}},
      {"entry of the wrong type keeps its path", R"({"files": {"a": 5, "b": null}})",
       installed{.Version = "", .Files = {{"a", {}}, {"b", {}}}}},
      {"the same time in another zone",
       R"({"files": {"a": {"size": 1, "sha256": ")" + digestA +
           R"(", "modTime": "2024-03-05T23:02:03.1234567+09:00"}}})",
       installed{.Version = "", .Files = {{"a", {1, digestA, t7}}}}},
      {"compact",
       R"({"version":"7","files":{"a":{"size":1,"sha256":")" + digestA + R"(","modTime":")" + tA +
           "\"}}}",
       full},
      {"escaped and non-ASCII paths",
       R"({"version": "7", "files": {"a\u0026b": )" + fileA + R"(, "é/\"q\"": )" + fileA + "}}",
       installed{.Version = "7",
                 .Files = {{"a&b", {1, digestA, t7}}, {"é/\"q\"", {1, digestA, t7}}}}},
      {"members in another order",
       R"({"files": {"a": {"modTime": ")" + tA + R"(", "sha256": ")" + digestA +
           R"(", "size": 1}}, "version": "7"})",
       full},
      {"a repeated path, the last wins",
       R"({"version": "7", "files": {"a": {"size": 5, "sha256": "", "modTime": ")" + tA +
           R"("}, "a": )" + fileA + "}}",
       full},
      {"a repeated path in another order",
       R"({"files": {"a": {"size": 5}, "a": {"sha256": ")" + digestA +
           R"(", "size": 1, "modTime": ")" + tA + "\"}}, \"version\": \"7\"}",
       full},
      {"negative size",
       R"({"version": "7", "files": {"a": {"size": -5, "sha256": ")" + digestA +
           R"(", "modTime": ")" + tA + "\"}}}",
       installed{.Version = "7", .Files = {{"a", {-5, digestA, t7}}}}},
      {"size with an exponent",
       R"({"version": "7", "files": {"a": {"size": 1e3, "sha256": ")" + digestA +
           R"(", "modTime": ")" + tA + "\"}}}",
       installed{.Version = "7", .Files = {{"a", {0, digestA, t7}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeState(c.text), c.want);
  }
}

TEST(DecodeStateTest, WrittenStateReadsBackTheSameWhicheverWayItIsRead) {
  ScopedTimeZone zone("<+03>-3");
  installed state{.Version = "2024.1", .Files = {}};
  for (int i = 0; i < 500; ++i) {
    state.Files["data/pack_" + std::to_string(i % 7) + "/item " + std::to_string(i) + ".bin"] = {
        i * 1000 - 7, sha256Hex(std::to_string(i)), t7 + std::chrono::nanoseconds(i * 100)};
  }
  const auto text = encodeState(state);
  ASSERT_TRUE(text);

  EXPECT_EQ(decodeState(*text), state);
  // A member name in capitals leaves the written layout; the general reading must agree.
  std::string capitalised = *text;
  capitalised.replace(capitalised.find("\"version\""), 9, "\"VERSION\"");
  EXPECT_EQ(decodeState(capitalised), state);
}

class StateFileTest : public ::testing::Test {
 protected:
  // A game file with `content` whose modification time is `modTime`.
  File gameFile(const std::string& path, const std::string& content, os::TimePoint modTime) {
    setModTime(dir.write(path, content), modTime);
    return File{
        .Path = path, .Size = static_cast<int64_t>(content.size()), .SHA256 = sha256Hex(content)};
  }
  std::string stateText() const { return dir.read(stateFileName); }

  test::TempDir dir;
  Updater updater{.Dir = dir.path()};
};

TEST_F(StateFileTest, MissingOrUnreadableFileGivesEmptyState) {
  EXPECT_EQ(updater.readState(), installed{});
  EXPECT_EQ(updater.Version(), "");

  ASSERT_TRUE(os::makeDirs(dir.file(stateFileName)));
  EXPECT_EQ(updater.readState(), installed{});
  EXPECT_EQ(updater.Version(), "");
}

TEST_F(StateFileTest, ARecordFarLargerThanAnyRealOneIsNotRead) {
  // Past the ceiling of 2 GiB: a sparse file, so the test costs no disk. Reading it would
  // take the whole 2 GiB into memory.
  const std::string valid = R"({"version": "9", "files": {}})";
  const std::string path = dir.write(stateFileName, valid);
  test::resizeFile(path, (int64_t{2} << 30) + 1);
  EXPECT_EQ(updater.readState(), installed{});

  // A record in a layout of its own is read the general way only while it is small; a
  // large one counts as malformed rather than cost a document eight times its size.
  const std::string compact = R"({"files":{"a":{"size":1}},"version":"7"})";
  dir.write(stateFileName, compact);
  EXPECT_EQ(updater.Version(), "7");
  dir.write(stateFileName, compact + std::string(9 << 20, ' '));
  EXPECT_EQ(updater.readState(), installed{});
}

TEST_F(StateFileTest, VersionComesFromTheFile) {
  dir.write(stateFileName, R"({"version": "2.0.1", "files": {}})");
  EXPECT_EQ(updater.Version(), "2.0.1");
}

// The record's exact bytes, which read back as the record they describe.
TEST_F(StateFileTest, WritesManifestSizesDigestsAndTheFileSystemsTimesAndReadsThemBack) {
  ScopedTimeZone utc("UTC");
  const test::ScopedUmask mask(022);
#ifdef _WIN32
  // Windows file names cannot hold "<" or ">"; its files keep times to the 100 ns.
  const std::string oddName = "dir/é & [z]";
  const std::string oddJson = R"("dir/é \u0026 [z]")";
  const std::string nanoJson = R"("1999-12-31T23:59:59.9999999Z")";
#else
  const std::string oddName = "dir/é & <z>";
  const std::string oddJson = R"("dir/é \u0026 \u003cz\u003e")";
  const std::string nanoJson = R"("1999-12-31T23:59:59.999999999Z")";
#endif
  morvane::Manifest manifest{.Version = "3", .Files = {}};
  manifest.Files.push_back(gameFile("b/x", "bb", tWhole));
  manifest.Files.push_back(gameFile("a/y", "a", t7));
  // A later entry for the same path wins, and the size is the manifest's, not measured.
  manifest.Files.push_back(gameFile("a/y", "a", t7));
  manifest.Files.back().Size = 99;
  manifest.Files.push_back(gameFile(oddName, "ccc", tNano));

  const auto written = updater.writeState(manifest);

  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(stateText(), R"({
  "version": "3",
  "files": {
    "a/y": {
      "size": 99,
      "sha256": "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
      "modTime": "2024-03-05T14:02:03.1234567Z"
    },
    "b/x": {
      "size": 2,
      "sha256": "3b64db95cb55c763391c707108489ae18b4112d783300de38e033b4c98c3deaf",
      "modTime": "2024-03-05T14:02:03Z"
    },
    )" + oddJson + R"(: {
      "size": 3,
      "sha256": "64daa44ad493ff28a96effab6e77f1732a3d97d83241581b37dbd70a7a4900fe",
      "modTime": )" + nanoJson +
                             R"(
    }
  }
})");
  // Windows files have no permission bits.
  if (const auto mode = test::permissionBits(dir.file(stateFileName))) {
    EXPECT_EQ(*mode, 0644u);
  }
  const installed want{.Version = "3",
                       .Files = {{"a/y", {99, digestA, t7}},
                                 {"b/x", {2, digestB, tWhole}},
                                 {oddName, {3, digestC, test::storedModTime(tNano)}}}};
  EXPECT_EQ(updater.readState(), want);
}

TEST_F(StateFileTest, SevenFractionalDigitsReadBackAsTheFilesTime) {
  ScopedTimeZone moscow("<+03>-3");
  const morvane::Manifest manifest{.Version = "1", .Files = {gameFile("data.bin", "a", t7)}};

  ASSERT_TRUE(updater.writeState(manifest));

  EXPECT_NE(stateText().find("\"2024-03-05T17:02:03.1234567+03:00\""), std::string::npos);
  const auto status = os::statFile(dir.file("data.bin"));
  ASSERT_TRUE(status);
  const installed state = updater.readState();
  ASSERT_EQ(state.Files.count("data.bin"), 1u);
  EXPECT_EQ(state.Files.at("data.bin").ModTime, status->modTime);
}

TEST_F(StateFileTest, VanishedFileFailsAndLeavesThePreviousStateAlone) {
  morvane::Manifest manifest{.Version = "1",
                             .Files = {gameFile("keep", "a", t7), gameFile("gone", "bb", t7)}};
  ASSERT_TRUE(updater.writeState(manifest));
  const std::string before = stateText();
  ASSERT_TRUE(os::removeFile(dir.file("gone")));

  manifest.Version = "2";
  const auto written = updater.writeState(manifest);

  ASSERT_FALSE(written);
  EXPECT_TRUE(is(written.error(), std::errc::no_such_file_or_directory))
      << written.error().message();
  EXPECT_EQ(stateText(), before);
}

}  // namespace
}  // namespace morvane
