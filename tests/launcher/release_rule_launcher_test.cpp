// The launcher meets releases that break the release rule: the real launcher, installed in
// a temporary home with a release it installed before, against a site on 127.0.0.1 that
// serves each broken release in turn. Each is refused with the rule's message before a
// single blob is asked for, and the game folder, install record included, stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "launcher/messages.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/trailer.hpp"
#include "tests/support/broken_releases.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/launcher_env.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

std::string readOrEmpty(const std::string& path) {
  auto bytes = os::readFile(path);
  return bytes ? *bytes : std::string();
}

class LauncherReleaseRule : public ::testing::Test {
 protected:
  void SetUp() override {
    home = work.file("home");
    record = work.file("game-started");
    const std::string bare = readOrEmpty(std::string(MORVANE_BUILD_DIR) + "/MorvaneLauncher");
    ASSERT_FALSE(bare.empty());
    ASSERT_TRUE(os::makeDirs(home));
    // Already installed, so each start is one whole run in this very process.
    ASSERT_TRUE(os::writeFile(home + "/MorvaneLauncher", *AppendConfig(bare, {site.url()}), 0755));
  }

  // Runs the installed launcher with a link; true when it started the game.
  bool runLauncher() {
    (void)os::removeFile(record);
    const auto run =
        test::runProgram(home + "/MorvaneLauncher", {"morvane://play"},
                         test::launcherEnv(home, site.caFile(), work.path(), record), 60s);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return os::statFile(record).has_value();
  }

  // Every file under the game folder with its bytes.
  std::map<std::string, std::string> gameFolder() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "/Game", ec)) {
      files[entry.path().string()] =
          entry.is_regular_file() ? readOrEmpty(entry.path()) : "<folder>";
    }
    return files;
  }

  std::string log() const { return readOrEmpty(home + "/launcher.log"); }

  size_t blobRequests() const {
    size_t count = 0;
    for (const auto& request : site.requests()) count += request.path.starts_with("/game/blobs/");
    return count;
  }

  test::TempDir work;
  test::HttpsServer site;
  std::string home;
  std::string record;
};

TEST_F(LauncherReleaseRule, RefusesEveryBrokenReleaseBeforeAnyBlobAndTouchesNothing) {
  Manifest good;
  good.Version = "1.0";
  good.Executable = "bin/game";
  for (const auto& [path, bytes] : std::map<std::string, std::string>{
           {"bin/game", readOrEmpty(test::recordArgsProgram())}, {"data/a.pak", "level data"}}) {
    good.Files.push_back(File{path, static_cast<int64_t>(bytes.size()), site.serveBlob(bytes)});
  }
  site.serveManifest(*encodeManifest(good, true));
  ASSERT_TRUE(runLauncher()) << log();
  ASSERT_TRUE(os::statFile(home + "/Game/.morvane-install.json"));
  const auto installed = gameFolder();

  for (const auto& broken : test::brokenReleases(good)) {
    SCOPED_TRACE(broken.name);
    site.serveManifest(*encodeManifest(broken.manifest, true));
    const size_t blobs = blobRequests();
    const size_t logBefore = log().size();
    EXPECT_FALSE(runLauncher());
    EXPECT_EQ(blobRequests(), blobs);
    EXPECT_EQ(gameFolder(), installed);
    EXPECT_NE(
        log().find(launcher_messages::checkFailed().text + ": " + broken.message.text, logBefore),
        std::string::npos)
        << log().substr(logBefore);
  }

  // The good release again: the game starts, nothing downloaded, so the site and the
  // folder were fit all along and only the rule said no.
  site.serveManifest(*encodeManifest(good, true));
  const size_t blobs = blobRequests();
  EXPECT_TRUE(runLauncher()) << log();
  EXPECT_EQ(blobRequests(), blobs);
}

}  // namespace
}  // namespace morvane
