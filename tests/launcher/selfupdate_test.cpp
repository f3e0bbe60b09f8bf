// The self-update against a real site on loopback: when it asks, what it accepts,
// and what the installed launcher and its ".old" and ".new" siblings hold afterwards.
#include "launcher/selfupdate.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "launcher/messages.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/site.hpp"
#include "tests/support/blob_site.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using test::TempDir;

// Bare executables, without the trailer AppendConfig adds. Their lengths differ, 35 and 49 bytes,
// so a mix-up of the two shows in size as well as in digest.
const std::string runningExe = "the running build's bare executable";
const std::string newBuild = "the next build's bare executable, somewhat longer";
const LauncherConfig ownSite{"https://game.example.org"};

// Gives each test a fresh folder with an installed launcher, and a site of its own. A test puts
// blobs on the site, calls update() with a manifest, then looks at the installed file and its
// siblings. The result has three outcomes: true for replaced, false for nothing to do, an error
// for an update that failed.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    p = pathsUnder(dir.path());
    // The installed file is the running build plus a trailer, so its digest is not the one a
    // manifest gives for the bare build.
    installedBefore = *AppendConfig(runningExe, ownSite);
    ASSERT_TRUE(os::writeFile(p.Launcher, installedBefore, 0755));
    updater.Site = site.url();
    updater.Dir = p.Game;
  }

  // A manifest whose launcher entry names `build`, served by the site.
  Manifest naming(const std::string& build) {
    // Only the entry is made here. A test that wants the blob to be found calls serveBlob as well;
    // the missing-blob test relies on leaving that out.
    Manifest m;
    m.Launcher = File{"MorvaneLauncher", static_cast<int64_t>(build.size()), sha256Hex(build)};
    return m;
  }

  Result<bool> update(const Manifest& manifest) {
    return selfUpdate({}, updater, runningExe, ownSite, p, manifest);
  }

  void expectUntouched() {
    // Holds only for a test that left the installed file as SetUp wrote it.
    EXPECT_EQ(*os::readFile(p.Launcher), installedBefore);
    EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
    EXPECT_FALSE(os::statFile(p.Launcher + ".old"));
  }

  TempDir dir;
  test::BlobSite site;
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
  // The blob comes without a trailer and the update adds the running launcher's own. The blob was
  // fetched from the loopback site while the config names another address, which tells the two
  // apart.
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
  // None of these is an error: the update answers false and sends no request. The digest decides,
  // not the size: the upper-case entry gives a size of 1 for the 35-byte build and still counts as
  // the running one. The malformed digests have 63, 65, 64 and 0 characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest m;
    m.Launcher = c.entry;
    const auto replaced = update(m);
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_FALSE(*replaced);
  }
  EXPECT_EQ(site.requestCount(), 0u);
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
  EXPECT_EQ(site.requestCount(), 0u);
}

TEST_F(SelfUpdate, AMissingBlobIsReportedWithTheStatusLine) {
  // Nothing was served under this digest, so the site answers 404.
  const auto replaced = update(naming(newBuild));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(),
            launcher_messages::newLauncherNotDownloaded("404 Not Found").text);
  EXPECT_TRUE(is(replaced.error(), LauncherMessage::newLauncherNotDownloaded));
  expectUntouched();
}

TEST_F(SelfUpdate, ABuildOfTheWrongLengthOrDigestIsRefused) {
  const std::string path = "/game/blobs/" + sha256Hex(newBuild);
  const struct {
    const char* what;
    std::string body;
    bool sized;
  } cases[] = {
      {"one byte long", newBuild + "!", true},
      {"one byte short", newBuild.substr(1), true},
      {"other bytes of the same length", std::string(newBuild.size(), 'x'), true},
      {"much too long, without a length", std::string(1 << 20, 'x'), false},
      {"empty", "", true},
  };
  // Each body is answered under the digest of the 49-byte build. The lengths are 50, 48, 49,
  // 1048576 and 0, so only the third case needs the digest to be found out. The fourth comes
  // without a stated length, so the excess shows only while reading.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sized) {
      site.answer(path, c.body);
    } else {
      site.answerUnsized(path, c.body);
    }
    const auto replaced = update(naming(newBuild));
    ASSERT_FALSE(replaced);
    // One error matches both the launcher's own message and the general corrupt-file condition, so
    // a caller may test for either.
    EXPECT_TRUE(is(replaced.error(), LauncherMessage::newLauncherCorrupt));
    EXPECT_TRUE(is(replaced.error(), errc::corrupt_file));
    expectUntouched();
  }
}

TEST_F(SelfUpdate, ASiteThatCannotBeReachedGivesTheClientsError) {
  updater.Site = test::BlobSite::unreachableUrl();
  const auto replaced = update(naming(newBuild));
  ASSERT_FALSE(replaced);
  // The client's own error for the same address, passed on as it is (its text may name
  // how long the attempt took, so the code is what is compared).
  test::RecordingSink sink;
  const Status direct =
      updater.HTTPClient()->get(blobAddress(updater.Site, sha256Hex(newBuild)), {}, sink);
  ASSERT_FALSE(direct);
  EXPECT_EQ(replaced.error().code(), direct.error().code()) << replaced.error().message();
  EXPECT_FALSE(replaced.error().message().empty());
  expectUntouched();
}

TEST_F(SelfUpdate, AnOldFileThatCannotBeReplacedLeavesTheInstalledLauncherAlone) {
  // A folder in place of ".old": neither removed nor replaced by a rename.
  site.serveBlob(newBuild);
  // The folder inside keeps ".old" from being removed as an empty folder.
  ASSERT_TRUE(os::makeDirs(p.Launcher + ".old/held"));
  const auto replaced = update(naming(newBuild));
  ASSERT_FALSE(replaced);
#ifdef _WIN32
  // Windows refuses a move onto a folder as access denied.
  const auto refused = std::errc::permission_denied;
#else
  const auto refused = std::errc::is_a_directory;
#endif
  EXPECT_TRUE(is(replaced.error(), refused)) << replaced.error().message();
  EXPECT_EQ(*os::readFile(p.Launcher), installedBefore);
  // The new build is complete in ".new" before the installed file is moved to ".old". When that
  // move fails, the launcher is still in its place and ".new" is left over.
  EXPECT_EQ(*os::readFile(p.Launcher + ".new"), *AppendConfig(newBuild, ownSite))
      << "the new build stays for the next try to overwrite";
}

// A killed run leaves its staging file beside the launcher; the next one removes it, of
// whichever process it was, and nothing that only looks alike.
TEST_F(SelfUpdate, StagingFilesOfAKilledRunGoAndNothingElse) {
  const std::string home = os::parentPath(p.Launcher);
  // "MorvaneLauncher" here, "MorvaneLauncher.exe" on Windows.
  const std::string name = p.Launcher.substr(home.size() + 1) + ".new.tmp-";
  // A staging name is a dot, the launcher's file name, ".new.tmp-" and then digits only, here
  // ".MorvaneLauncher.new.tmp-4242". Of the names kept below, the first has no digits, the second
  // a letter after them, the third no leading dot, and the last is unrelated.
  const std::string leftover = os::joinPath(home, "." + name + "4242");
  const std::vector<std::string> kept = {
      os::joinPath(home, "." + name),
      os::joinPath(home, "." + name + "12x"),
      os::joinPath(home, name + "4242"),
      os::joinPath(home, "notes.txt"),
  };
  ASSERT_TRUE(os::writeFile(leftover, "half a build", 0755));
  for (const auto& path : kept) ASSERT_TRUE(os::writeFile(path, "the player's", 0644));
  // An empty manifest names no launcher, so the leftover has to go even when there is nothing to
  // update.
  const auto replaced = update(Manifest{});
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_FALSE(os::statFile(leftover));
  for (const auto& path : kept) EXPECT_EQ(*os::readFile(path), "the player's") << path;
}

TEST_F(SelfUpdate, WithoutAnInstalledLauncherTheNewBuildIsInstalled) {
  site.serveBlob(newBuild);
  // Undoes the install from SetUp. With no file to move aside the update must still succeed, and
  // no ".old" appears.
  ASSERT_TRUE(os::removeFile(p.Launcher));
  const auto replaced = update(naming(newBuild));
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(*os::readFile(p.Launcher), *AppendConfig(newBuild, ownSite));
  EXPECT_FALSE(os::statFile(p.Launcher + ".old"));
  EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
}

}  // namespace
}  // namespace morvane
