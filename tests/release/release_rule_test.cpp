#include "release/release_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/messages.hpp"
#include "tests/support/broken_releases.hpp"

namespace morvane {
namespace {

const std::string hashA(64, 'a');
const std::string hashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The sizes add up to 30, the number the limit case below subtracts, and Executable names one of
// the Files, without which the rule reports a problem.
Manifest good() {
  Manifest m;
  m.Version = "1.0";
  m.Executable = "bin/game";
  m.Files = {{"bin/game", 10, hashA}, {"data/a.pak", 20, hashB}};
  return m;
}

TEST(ReleaseRule, RefusesEveryBrokenReleaseNamingTheOffender) {
  ASSERT_TRUE(checkReleaseRule(good()));
  for (const auto& broken : test::brokenReleases(good())) {
    const auto status = checkReleaseRule(broken.manifest);
    ASSERT_FALSE(status.has_value()) << broken.name;
    EXPECT_EQ(status.error().message(), broken.message.text) << broken.name;
    EXPECT_TRUE(is(status.error(), broken.message.id)) << broken.name;
    EXPECT_TRUE(is(status.error(), errc::bad_manifest)) << broken.name;
  }
}

TEST(ReleaseRule, AcceptsWhatOnlyLooksOdd) {
  const struct {
    const char* name;
    std::vector<File> extra;
  } cases[] = {
      {"the same bytes under two paths", {{"data/b.pak", 20, hashB}}},
      {"a folder spelt in two letter cases", {{"Data/b.pak", 1, hashA}}},
      {"a name that starts like another", {{"data/a.pak.bak", 1, hashA}, {"data/a", 1, hashA}}},
      {"names that only look like the launcher's",
       {{".download.txt", 1, hashA}, {"data/.morvane-install.json.bak", 1, hashA}}},
      {"an empty file", {{"data/empty", 0, hashA}}},
      {"sizes summing to the very limit",
       {{"big/1", INT64_MAX - 30 - (int64_t{1} << 62), hashA}, {"big/2", int64_t{1} << 62, hashA}}},
      {"a letter outside the folded scripts in two cases",
       {{"data/ǅ", 1, hashA}, {"data/ǆ", 1, hashA}}},
  };
  for (const auto& c : cases) {
    Manifest m = good();
    m.Files.insert(m.Files.end(), c.extra.begin(), c.extra.end());
    m.Version = "2.0 «тест» (сборка 7)";
    m.Launcher = File{"MorvaneLauncher", 5, hashA};
    const auto status = checkReleaseRule(m);
    EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error().message();
  }
}

TEST(ReleaseRule, ListsEveryProblemInOrderAndStopsWhenAsked) {
  Manifest m = good();
  m.Version = "x\ty";
  m.Executable = "bin/other";
  m.Files.push_back({"ok", 1, hashA});
  m.Files.push_back({"bin//x", 1, hashA});
  m.Files.push_back({"/abs", 1, "bad"});
  m.Files.push_back({"DATA/A.pak", 1, hashA});
  m.Files.push_back({"ok/inner", 1, hashA});
  std::vector<std::string> all;
  std::vector<std::error_code> ids;
  releaseRuleProblems(m, [&](Error e) {
    all.push_back(e.message());
    ids.push_back(e.messageId());
    return true;
  });
  namespace say = release_messages;
  const Message expected[] = {
      say::strangeFile("bin//x"),
      say::strangeFile("/abs"),
      say::fileTwice("DATA/A.pak", "data/a.pak"),
      say::fileAndFolder("ok", "ok/inner"),
      say::noExecutable("bin/other"),
      say::strangeVersion("x\ty"),
  };
  std::vector<std::string> texts;
  std::vector<std::error_code> expectedIds;
  for (const Message& e : expected) {
    texts.push_back(e.text);
    expectedIds.push_back(e.id);
  }
  EXPECT_EQ(all, texts);
  EXPECT_EQ(ids, expectedIds);
  int calls = 0;
  releaseRuleProblems(m, [&](Error) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(checkReleaseRule(m).error().message(), all.front());
}

}  // namespace
}  // namespace morvane
