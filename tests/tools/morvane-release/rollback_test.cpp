// rollback: an earlier release of a channel goes live again as a new publish, newer than
// every release before it and signed anew, or not at all.
#include "tools/morvane-release/rollback.hpp"

#include <gtest/gtest.h>

#include "os/os.hpp"
#include "tests/support/test_signer.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"
#include "tools/morvane-release/publish_history.hpp"

namespace morvane::test {
namespace {

// Every test starts with two signed releases in the default channel, 1.0 and then 1.1, which
// differ in data/a.pak and share bin/game.exe.
class RollbackTest : public SiteFixture {
 protected:
  void SetUp() override {
    key = dir.write("studio.pem", studio.privatePem());
    put("bin/game.exe", "game");
    put("data/a.pak", "first");
    publishAs("1.0");
    put("data/a.pak", "second");
    publishAs("1.1");
  }

  // Signs with the same key that rollbackTo passes on, so the signature of a rollback can be
  // checked against the one public key.
  void publishAs(const std::string& version, const std::string& channel = "") {
    auto o = options(version);
    o.signKey = key;
    o.channel = channel;
    auto report = tool::publish(o);
    ASSERT_TRUE(report.has_value()) << report.error().message();
  }

  tool::RollbackOptions rollbackTo(const std::string& version, const std::string& channel = "") {
    return tool::RollbackOptions{site(), version, channel, key};
  }

  const TestSigner studio;
  std::string key;
};

TEST_F(RollbackTest, TheOldReleaseGoesLiveNewerThanAnyAndSignedAnew) {
  const Manifest live = readManifest();
  // Decoded before the rollback adds its own entry. The front of the history is the oldest
  // release, here 1.0.
  const Manifest first = [&] {
    auto history = tool::readHistory(site());
    auto text = os::readFile(history->front().path);
    return *decodeManifest(*text);
  }();
  auto report = tool::rollback(rollbackTo("1.0"));
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const Manifest back = readManifest();
  EXPECT_EQ(back.Version, "1.0");
  // The files come from the old release, while the publish time checked below has to be new.
  EXPECT_EQ(back.Files, first.Files);
  EXPECT_EQ(back.Channel, "");
  // Strictly greater, even though the test may run within one second: the rollback must count as
  // newer than the 1.1 it replaces.
  EXPECT_GT(back.PublishedAt, live.PublishedAt);
  EXPECT_TRUE(sameManifest(back, report->manifest));
  const std::string body = *os::readFile(tool::manifestFile(site(), ""));
  const std::string signature = *os::readFile(tool::signatureFile(site(), ""));
  // Checked against the manifest's bytes as they lie on disk; the signature made for the first 1.0
  // covers another publish time and would not fit.
  EXPECT_EQ(os::verifySignature(studio.publicKeyDer(), body, signature), true);
  // Two publishes from SetUp and the rollback itself make three entries.
  EXPECT_EQ(tool::readHistory(site())->size(), 3u) << "prune must know the rollback is live";

  // The command line says the same.
  const ToolRun run = runTool({"rollback", site(), "--to", "1.1", "--sign-key", key});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("rolled back to 1.1: 2 files", 0), 0u) << run.out;
  EXPECT_EQ(readManifest().Version, "1.1");
  // Compared with the first rollback, so times keep rising through a chain of rollbacks.
  EXPECT_GT(readManifest().PublishedAt, back.PublishedAt);
}

TEST_F(RollbackTest, AChannelGoesBackWithinItsOwnHistory) {
  put("data/a.pak", "beta");
  publishAs("2.0-beta", "beta");
  // 1.0 does exist in the default history; asking for it in beta shows that the histories are not
  // mixed.
  auto other = tool::rollback(rollbackTo("1.0", "beta"));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(),
            "the version \"1.0\" was never published to the channel \"beta\" of \"" + site() +
                "\" (its history holds \"2.0-beta\")");
  // A second beta release, so that going back to 2.0-beta changes what is live.
  publishAs("2.1-beta", "beta");
  auto back = tool::rollback(rollbackTo("2.0-beta", "beta"));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(readManifest("beta").Version, "2.0-beta");
  EXPECT_EQ(readManifest("beta").Channel, "beta");
  EXPECT_EQ(readManifest("").Version, "1.1") << "the default release stays as it was";
}

TEST_F(RollbackTest, RefusesWhatCannotGoLiveAndChangesNothing) {
  // Kept as raw bytes, so that even a rewrite with equal meaning but another time or signature
  // would be noticed below.
  const std::string manifestBefore = *os::readFile(tool::manifestFile(site(), ""));
  const std::string signatureBefore = *os::readFile(tool::signatureFile(site(), ""));
  auto unknown = tool::rollback(rollbackTo("0.9"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "the version \"0.9\" was never published to the default release of \"" + site() +
                "\" (its history holds \"1.0\", \"1.1\")");

  // A prune took the first release's data.
  std::string firstData;
  const auto history = tool::readHistory(site());
  ASSERT_TRUE(history.has_value());
  for (const auto& past : *history) {
    const Manifest m = *decodeManifest(*os::readFile(past.path));
    // Finds the 1.0 release by its version, without relying on its place in the history.
    if (m.Version != "1.0") continue;
    for (const File& f : m.Files) {
      // This file is the one to lose: its "first" content belongs to 1.0 alone, while the blob of
      // bin/game.exe also serves 1.1.
      if (f.Path == "data/a.pak") firstData = f.SHA256;
    }
  }
  ASSERT_TRUE(os::removeFile(tool::blobFile(site(), firstData)));
  auto pruned = tool::rollback(rollbackTo("1.0"));
  ASSERT_FALSE(pruned.has_value());
  // Of the two blobs 1.0 needs, one is gone, and the message must give that count and a path to
  // look for.
  EXPECT_NE(pruned.error().message().find("1 of its blobs are no longer in the site, the first "
                                          "for \"data/a.pak\""),
            std::string::npos)
      << pruned.error().message();

  EXPECT_EQ(*os::readFile(tool::manifestFile(site(), "")), manifestBefore);
  EXPECT_EQ(*os::readFile(tool::signatureFile(site(), "")), signatureBefore);
  // Still the two releases from SetUp: neither refused rollback left an entry behind.
  EXPECT_EQ(tool::readHistory(site())->size(), 2u);
}

}  // namespace
}  // namespace morvane::test
