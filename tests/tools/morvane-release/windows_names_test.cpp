/*
 * Checks the warnings about names that Windows cannot hold or would merge, first on bare lists of
 * paths and then through publish. windowsNameWarnings returns one text per finding, and publish
 * hands these on in its report while the release still goes out. Files that differ only in letter
 * case are treated more strictly: the release rule refuses the whole release, and the last test
 * checks that nothing was written.
 */
#include "tools/morvane-release/windows_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/messages.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"

namespace morvane::test {
namespace {

using tool::windowsNameWarnings;

TEST(WindowsNames, NamesEveryElementWindowsCannotHold) {
  struct Case {
    std::string path;
    std::string expectedPart;  // empty: no warning
  };
  // Device names are matched per path element, in any letter case and without what follows a dot
  // or a blank before it: "lpt9 .log" counts as lpt9. "console" and "com10" only begin like device
  // names and pass. The bytes \xc2\xb9 are a superscript one in UTF-8, which counts as a digit
  // after COM.
  const std::vector<Case> cases = {
      {"bin/game.exe", ""},
      {"data/console.pak", ""},
      {"data/com10", ""},
      {"data/nul.", "\"nul.\" is a name Windows keeps for a device"},
      {"con", "\"con\" is a name Windows keeps for a device"},
      {"data/AUX.txt", "\"AUX.txt\" is a name Windows keeps for a device"},
      {"Com1/readme", "\"Com1\" is a name Windows keeps for a device"},
      {"logs/lpt9 .log", "\"lpt9 .log\" is a name Windows keeps for a device"},
      {"x/COM\xc2\xb9", "is a name Windows keeps for a device"},
      {"notes./a.txt", "\"notes.\" is a name ending in a dot or a blank"},
      {"data/level ", "\"level \" is a name ending in a dot or a blank"},
      {"data/what?.txt", "\"what?.txt\" is a character Windows does not allow"},
      {"data/a|b", "is a character Windows does not allow"},
      {"data/tab\there", "is a character Windows does not allow"},
  };
  for (const auto& c : cases) {
    // One path per call, so no other path can add a letter-case warning.
    const auto warnings = windowsNameWarnings({c.path});
    if (c.expectedPart.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.path << ": " << (warnings.empty() ? "" : warnings[0]);
      continue;
    }
    // "nul." is a device name and also ends in a dot, yet gives a single warning.
    ASSERT_EQ(warnings.size(), 1u) << c.path;
    EXPECT_NE(warnings[0].find(c.expectedPart), std::string::npos) << warnings[0];
    // rfind from position 0 tests only the start: the warning has to open with the whole quoted
    // path.
    EXPECT_EQ(warnings[0].rfind(morvane::quoted(c.path), 0), 0u) << warnings[0];
  }
}

TEST(WindowsNames, NamesFoldersThatDifferOnlyInLetterCaseOnce) {
  // Each spelling of "Data" holds two files, yet one warning is expected, at "data/c.bin", the
  // first path with the second spelling. The Cyrillic and accented folders match only if letter
  // case is folded beyond ASCII.
  const auto warnings = windowsNameWarnings({
      "Data/a.bin",
      "Data/b.bin",
      "README.txt",
      "data/c.bin",
      "data/d.bin",
      "readme.txt",
      "readme.txt.bak",
      "Уровни/1.pak",
      "уровни/2.pak",
      "ÉTÉ/x",
      "été/y",
  });
  // README.txt and readme.txt are the release rule's to refuse, not a warning.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0],
            "\"data/c.bin\" differs from \"Data\" only in letter case; on Windows both are one "
            "folder");
  EXPECT_NE(warnings[1].find("\"Уровни\" only in letter case"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[2].find("\"ÉTÉ\" only in letter case"), std::string::npos) << warnings[2];
}

// TEST_F names its suite after the fixture, and gtest does not let one suite mix TEST with TEST_F,
// so this name has to differ from WindowsNames.
class PublishWindowsNames : public SiteFixture {};

TEST_F(PublishWindowsNames, PublishesTheReleaseAndReportsTheNames) {
  put("bin/game.exe", "game");
  put("data/aux.pak", "device");
  put("Maps/one.bin", "one");
  put("maps/two.bin", "two");
  auto report = tool::publish(options());
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // A warning drops no file: all four are in the manifest.
  EXPECT_EQ(readManifest().Files.size(), 4u);
  ASSERT_EQ(report->warnings.size(), 2u);
  EXPECT_NE(report->warnings[0].find("\"data/aux.pak\""), std::string::npos);
  EXPECT_NE(report->warnings[1].find("\"maps/two.bin\" differs from \"Maps\""), std::string::npos);
}

// Two files one Windows disk would hold as one: the release rule refuses them before a
// single blob is written.
TEST_F(PublishWindowsNames, RefusesFilesThatDifferOnlyInLetterCase) {
  put("bin/game.exe", "game");
  put("data/Map.bin", "one");
  // Both files exist only on a disk that tells letter case apart; elsewhere this would overwrite
  // the first and leave nothing to refuse.
  put("data/map.bin", "two");
  auto report = tool::publish(options());
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(),
            "the launcher would refuse this release: " +
                release_messages::fileTwice("data/map.bin", "data/Map.bin").text);
  EXPECT_FALSE(os::statFile(site() + "/game/blobs").has_value());
  EXPECT_FALSE(os::statFile(site() + "/api/v1/game/manifest").has_value());
}

}  // namespace
}  // namespace morvane::test
