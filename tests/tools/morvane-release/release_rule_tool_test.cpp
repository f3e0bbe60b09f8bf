// The tool refuses what the launcher refuses: every release of the shared table of broken
// releases fails verify and is not signed, and publish makes none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "release/messages.hpp"
#include "tests/support/broken_releases.hpp"
#include "tests/support/test_signer.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tools/morvane-release/sign.hpp"
#include "tools/morvane-release/verify.hpp"

namespace morvane::test {
namespace {

class ToolReleaseRule : public SiteFixture {};

// Compares whole lines, so a problem with extra text before or after the expected message does not
// count as found.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Each broken manifest replaces the live one of an otherwise complete site, and both verify and
// sign must give the launcher's own message for it.
TEST_F(ToolReleaseRule, VerifyAndSignRefuseEveryBrokenRelease) {
  put("bin/game", "the game");
  put("data/a.pak", "data");
  ASSERT_TRUE(tool::publish(options("1.0", "bin/game")));
  // Serves as the base from which the broken variants are made, and is put back at the end to show
  // that the setup itself is valid.
  const Manifest good = readManifest();
  const TestSigner studio;
  const std::string key = dir.write("studio.pem", studio.privatePem());
  const std::string manifest = tool::manifestFile(site(), "");
  const std::string signature = tool::signatureFile(site(), "");

  for (const auto& broken : brokenReleases(good)) {
    SCOPED_TRACE(broken.name);
    // Written directly to the site, because publish would not produce such a manifest.
    ASSERT_TRUE(os::writeFile(manifest, *encodeManifest(broken.manifest, true), 0644));
    const auto report = tool::verifySite(site());
    EXPECT_TRUE(hasLine(report.problems,
                        "api/v1/game/manifest: the launcher refuses it: " + broken.message.text))
        << testing::PrintToString(report.problems);

    (void)os::removeFile(signature);
    const auto signing = tool::signManifestFile(manifest, key);
    ASSERT_FALSE(signing.has_value());
    EXPECT_EQ(signing.error().message(),
              "the launcher would refuse this release: " + broken.message.text);
    // The signature file was removed before the attempt, so one found here could only come from
    // this signing.
    EXPECT_FALSE(os::statFile(signature).has_value());
  }

  // The good release passes both, so the refusals above were the rule's.
  ASSERT_TRUE(os::writeFile(manifest, *encodeManifest(good, true), 0644));
  // Verify runs before the release is signed again, so a site without a signature passes too.
  EXPECT_TRUE(tool::verifySite(site()).ok());
  EXPECT_TRUE(tool::signManifestFile(manifest, key).has_value());
}

TEST_F(ToolReleaseRule, PublishMakesNoReleaseTheLauncherRefuses) {
  put("bin/game", "the game");
  const struct {
    const char* name;
    // When set, it is put into the game folder beside bin/game for the length of one case.
    std::string file;  // one more file of the game folder; empty: none
    std::string version;
    std::string message;
  } cases[] = {
      {"the download folder's name deeper down", "data/.download/x", "1.0",
       "file name not allowed in a release: \"data/.download/x\""},
      {"the record's name deeper down", "data/.Morvane-Install.json", "1.0",
       "file name not allowed in a release: \"data/.Morvane-Install.json\""},
      {"a line feed in the version", "", "1.0\nforged",
       "the launcher would refuse this release: " +
           release_messages::strangeVersion("1.0\nforged").text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.file.empty()) put(c.file, "x");
    const auto report = tool::publish(options(c.version, "bin/game"));
    ASSERT_FALSE(report.has_value());
    // rfind with start position 0 can match only at the beginning, so this asks whether the
    // message starts with the expected text.
    EXPECT_EQ(report.error().message().rfind(c.message, 0), 0u) << report.error().message();
    EXPECT_FALSE(os::statFile(tool::manifestFile(site(), "")).has_value());
    // Not even the blob folder exists, so the refusal came before any file was copied into the
    // store.
    EXPECT_FALSE(os::statFile(tool::blobsDir(site())).has_value());
    if (!c.file.empty()) {
      // The next case needs a clean folder: a leftover data/.download/x would be refused first and
      // hide the name or version that case is about.
      ASSERT_TRUE(os::removeFile(gameFile(c.file)));
    }
  }
}

}  // namespace
}  // namespace morvane::test
