// The self-update against a real HTTPS site on loopback: when it asks, what it accepts,
// and what the installed launcher and its ".old" and ".new" siblings hold afterwards.
#include "launcher/selfupdate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "os/os.hpp"
#include "release/hash.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

using test::HttpsServer;
using test::TempDir;
namespace respond = test::respond;

const std::string runningExe = "the running build's bare executable";
const std::string newBuild = "the next build's bare executable, somewhat longer";
const LauncherConfig ownSite{"https://game.example.org"};

class SelfUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustSharedCa(); }

  void SetUp() override {
    p = pathsUnder(dir.path());
    installedBefore = *AppendConfig(runningExe, ownSite);
    ASSERT_TRUE(os::writeFile(p.Launcher, installedBefore, 0755));
    updater.Site = site.url();
    updater.Dir = p.Game;
  }

  // A manifest whose launcher entry names `build`, served by the site.
  Manifest naming(const std::string& build) {
    Manifest m;
    m.Launcher = File{"MorvaneLauncher", static_cast<int64_t>(build.size()), sha256Hex(build)};
    return m;
  }

  Result<bool> update(const Manifest& manifest) {
    return selfUpdate({}, updater, runningExe, ownSite, p, manifest);
  }

  void expectUntouched() {
    EXPECT_EQ(*os::readFile(p.Launcher), installedBefore);
    EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
    EXPECT_FALSE(os::statFile(p.Launcher + ".old"));
  }

  TempDir dir;
  HttpsServer site;
  paths p;
  Updater updater;
  std::string installedBefore;
};

TEST_F(SelfUpdate, ReplacesTheInstalledLauncherKeepingItsOwnSite) {
  site.serveBlob(newBuild);
  const auto replaced = update(naming(newBuild));
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_TRUE(*replaced);

  const auto installed = os::readFile(p.Launcher);
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, *AppendConfig(newBuild, ownSite));
  const auto split = SplitConfig(*installed);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->config.Site, ownSite.Site) << "not the site the blob came from";
  EXPECT_EQ(*os::readFile(p.Launcher + ".old"), installedBefore);
  EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
  EXPECT_EQ(site.requestCount("/game/blobs/" + sha256Hex(newBuild)), 1u);
}

TEST_F(SelfUpdate, AsksNothingWhenTheManifestNamesNoOtherUsableBuild) {
  const std::string running = sha256Hex(runningExe);
  std::string upper = running;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* what;
    std::optional<File> entry;
  } cases[] = {
      {"no entry", std::nullopt},
      {"the running build", File{"x", static_cast<int64_t>(runningExe.size()), running}},
      {"upper-case hex of the running build", File{"x", 1, upper}},
      {"a digest one short", File{"x", 1, running.substr(1)}},
      {"a digest one long", File{"x", 1, running + "0"}},
      {"not hex", File{"x", 1, std::string(64, 'g')}},
      {"empty", File{"x", 1, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest m;
    m.Launcher = c.entry;
    const auto replaced = update(m);
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_FALSE(*replaced);
  }
  EXPECT_TRUE(site.requests().empty());
  expectUntouched();
}

TEST_F(SelfUpdate, CopiesForAnotherSiteCountAsTheSameBuild) {
  // Only the bare executable is compared; the installed file's trailer plays no part.
  ASSERT_TRUE(
      os::writeFile(p.Launcher, *AppendConfig(runningExe, {"https://other.example"}), 0755));
  Manifest m;
  m.Launcher = File{"x", static_cast<int64_t>(runningExe.size()), sha256Hex(runningExe)};
  const auto replaced = update(m);
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(*replaced);
  EXPECT_TRUE(site.requests().empty());
}

TEST_F(SelfUpdate, AMissingBlobIsReportedWithTheStatusLine) {
  const auto replaced = update(naming(newBuild));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "новый лаунчер не скачался: 404 Not Found");
  expectUntouched();
}

TEST_F(SelfUpdate, ABuildOfTheWrongLengthOrDigestIsRefused) {
  const std::string path = "/game/blobs/" + sha256Hex(newBuild);
  const struct {
    const char* what;
    test::Handler handler;
  } cases[] = {
      {"one byte long", respond::ok(newBuild + "!")},
      {"one byte short", respond::ok(newBuild.substr(1))},
      {"other bytes of the same length", respond::ok(std::string(newBuild.size(), 'x'))},
      {"much too long, without a length", respond::unsized(std::string(1 << 20, 'x'))},
      {"empty", respond::ok("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site.on(path, c.handler);
    const auto replaced = update(naming(newBuild));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), "новый лаунчер пришёл повреждённым");
    EXPECT_TRUE(is(replaced.error(), errc::corrupt_file));
    expectUntouched();
  }
}

TEST_F(SelfUpdate, ASiteThatCannotBeReachedGivesTheClientsError) {
  updater.Site = "https://127.0.0.1:" + std::to_string(test::unusedPort());
  const auto replaced = update(naming(newBuild));
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().message().empty());
  expectUntouched();
}

TEST_F(SelfUpdate, AStaleNewFileIsWrittenOver) {
  site.serveBlob(newBuild);
  ASSERT_TRUE(os::writeFile(p.Launcher + ".new", "a much longer leftover of an earlier try", 0600));
  const auto replaced = update(naming(newBuild));
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(*os::readFile(p.Launcher), *AppendConfig(newBuild, ownSite));
  struct stat st {};
  ASSERT_EQ(::stat(p.Launcher.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u) << "no mode of the stale file carried over";
  EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
}

TEST_F(SelfUpdate, AnOldFileThatCannotBeReplacedLeavesTheInstalledLauncherAlone) {
  // A folder in place of ".old": neither removed nor replaced by a rename.
  site.serveBlob(newBuild);
  ASSERT_TRUE(os::makeDirs(p.Launcher + ".old/held"));
  const auto replaced = update(naming(newBuild));
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(is(replaced.error(), std::errc::is_a_directory)) << replaced.error().message();
  EXPECT_EQ(*os::readFile(p.Launcher), installedBefore);
  EXPECT_EQ(*os::readFile(p.Launcher + ".new"), *AppendConfig(newBuild, ownSite))
      << "the new build stays for the next try to overwrite";
}

TEST_F(SelfUpdate, WithoutAnInstalledLauncherTheNewBuildIsInstalled) {
  site.serveBlob(newBuild);
  ASSERT_TRUE(os::removeFile(p.Launcher));
  const auto replaced = update(naming(newBuild));
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(*os::readFile(p.Launcher), *AppendConfig(newBuild, ownSite));
  EXPECT_FALSE(os::statFile(p.Launcher + ".old"));
  EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
}

}  // namespace
}  // namespace morvane
