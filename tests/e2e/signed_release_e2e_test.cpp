// Signed releases end to end: the built launcher, stamped with the studio's key, against
// nginx serving the site over HTTPS on 127.0.0.1. It installs and updates what the studio
// signed, and refuses everything else without touching the game folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "json/json.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/trailer.hpp"
#include "tests/support/launcher_env.hpp"
#include "tests/support/nginx_site.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_signer.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* playLink = "morvane://play";

std::string readOrAbort(const std::string& path) {
  auto bytes = os::readFile(path);
  if (!bytes) std::abort();
  return *bytes;
}

class SignedReleaseEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site.running()) << site.error();
    home = work.path() + "/home";
    record = work.path() + "/game-started";
    bare = readOrAbort(std::string(MORVANE_BUILD_DIR) + "/MorvaneLauncher");
    game = readOrAbort(test::recordArgsProgram());
  }

  // The manifest text of a release whose data file holds `data`, published at `at`; its
  // blobs are put on the site first.
  std::string release(const std::string& version, const std::string& data, const std::string& at,
                      const std::string& channel = "") {
    Manifest m;
    m.Version = version;
    m.PublishedAt = *json::parseTime(at);
    m.Channel = channel;
    m.Executable = "bin/game";
    for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
             {"bin/game", game}, {"data/a.pak", data}}) {
      File f{path, static_cast<int64_t>(content.size()), sha256Hex(content)};
      EXPECT_TRUE(os::writeFile(site.root() + "/game/blobs/" + f.SHA256, content, 0644));
      m.Files.push_back(f);
    }
    return *encodeManifest(m, true) + "\n";
  }

  // What the site serves as the manifest and its signature; no signature file for nullopt.
  void serve(const std::string& manifest, const std::optional<std::string>& signature,
             const std::string& channel = "") {
    const std::string base =
        site.root() + "/api/v1/game/manifest" + (channel.empty() ? "" : "." + channel);
    if (signature) {
      ASSERT_TRUE(os::writeFile(base + ".sig", *signature, 0644));
    } else {
      (void)os::removeFile(base + ".sig");
    }
    ASSERT_TRUE(os::writeFile(base, manifest, 0644));
  }

  std::string stamped(const std::string& key) const {
    return *AppendConfig(bare, LauncherConfig{site.url(), key});
  }

  test::ProgramRun launch(const std::string& program) {
    (void)os::makeExecutable(program);
    return test::runProgram(program, {playLink},
                            test::launcherEnv(home, site.caFile(), work.path(), record), 60s);
  }

  // Runs the installed launcher, which fetches, updates and starts the game in this very
  // process (no hand-over), so its end is the end of the pass.
  void runInstalled() {
    auto run = launch(installed());
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }

  bool gameStarted() {
    const bool started = os::statFile(record).has_value();
    (void)os::removeFile(record);
    return started;
  }

  // Every file of the game folder with its bytes.
  std::map<std::string, std::string> gameFolder() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "/Game", ec)) {
      if (entry.is_regular_file()) files[entry.path().string()] = readOrAbort(entry.path());
    }
    return files;
  }

  std::string log() const {
    auto text = os::readFile(home + "/launcher.log");
    return text ? *text : std::string();
  }
  std::string installed() const { return home + "/MorvaneLauncher"; }
  std::string data() const { return readOrAbort(home + "/Game/data/a.pak"); }

  test::TempDir work;
  test::NginxSite site;
  const test::TestSigner studio;
  std::string home;
  std::string record;
  std::string bare;
  std::string game;
};

TEST_F(SignedReleaseEndToEnd, InstallsAndUpdatesWhatTheStudioSignedAndRefusesTheRest) {
  const std::string v1 = release("1.0", "first", "2026-03-01T10:00:00Z");
  serve(v1, studio.sign(v1));
  auto first = launch(work.write("Downloads/MorvaneLauncher", stamped(studio.publicKeyBase64())));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_TRUE(test::waitForRecord(record, 30s)) << log();
  (void)os::removeFile(record);
  EXPECT_TRUE(test::eventually([&] { return !os::inUse(installed(), ""); }, 30s));
  ASSERT_EQ(data(), "first");
  EXPECT_EQ(SplitConfig(readOrAbort(installed()))->config.Key, studio.publicKeyBase64());

  // Release 1.1 as the studio signed it, and what an attacker who holds the site makes of it.
  const std::string v2 = release("1.1", "second", "2026-03-02T10:00:00Z");
  const std::string v2Signature = studio.sign(v2);
  std::string flipped = v2;
  flipped[flipped.find("1.1")] = '7';
  const test::TestSigner stranger;
  const std::string beta = release("1.1-beta", "beta", "2026-03-02T11:00:00Z", "beta");
  serve(beta, studio.sign(beta), "beta");
  const std::string mismatch =
      "Не получилось проверить обновления: подпись описания версии не сходится: его подменили "
      "или испортили по дороге";
  const struct {
    const char* name;
    std::string manifest;
    std::optional<std::string> signature;
    std::string logged;
  } refused[] = {
      {"one flipped byte", flipped, v2Signature, mismatch},
      {"signed by another key", v2, stranger.sign(v2), mismatch},
      {"no signature", v2, std::nullopt,
       "Не получилось проверить обновления: описание версии не подписано: сайт ответил 404 Not "
       "Found"},
      {"the other channel's signature", v2, studio.sign(beta), mismatch},
      {"the other channel's manifest and signature", beta, studio.sign(beta),
       "Не получилось проверить обновления: сайт прислал описание версии канала \"beta\" вместо "
       "основного канала"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    serve(c.manifest, c.signature);
    const auto before = gameFolder();
    const size_t blobs = site.requestCount("/game/blobs/");
    const size_t logBefore = log().size();
    runInstalled();
    EXPECT_FALSE(gameStarted());
    EXPECT_EQ(gameFolder(), before);
    EXPECT_EQ(site.requestCount("/game/blobs/"), blobs);
    const std::string lines = log();
    EXPECT_NE(lines.find(c.logged, logBefore), std::string::npos) << lines;
  }

  serve(v2, v2Signature);
  runInstalled();
  EXPECT_TRUE(gameStarted()) << log();
  EXPECT_EQ(data(), "second");

  // The studio's own 1.0, signature and all, served again after 1.1.
  serve(v1, studio.sign(v1));
  const auto before = gameFolder();
  runInstalled();
  EXPECT_FALSE(gameStarted());
  EXPECT_EQ(gameFolder(), before);
  EXPECT_NE(log().find("Не получилось проверить обновления: сайт прислал описание версии старее "
                       "уже полученного: опубликовано 2026-03-01T10:00:00Z, а у меня уже было от "
                       "2026-03-02T10:00:00Z"),
            std::string::npos)
      << log();
}

TEST_F(SignedReleaseEndToEnd, ALauncherWithoutAKeyNeverAsksForASignature) {
  const std::string v1 = release("1.0", "first", "2026-03-01T10:00:00Z");
  serve(v1, studio.sign(v1));
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(""), 0755));
  runInstalled();
  EXPECT_TRUE(gameStarted()) << log();
  EXPECT_EQ(data(), "first");

  // An older release, unsigned: a keyless launcher takes what the site says, as it always did.
  const std::string v0 = release("0.9", "older", "2026-02-01T10:00:00Z");
  serve(v0, std::nullopt);
  runInstalled();
  EXPECT_TRUE(gameStarted()) << log();
  EXPECT_EQ(data(), "older");
  EXPECT_EQ(site.requestCount("/api/v1/game/manifest.sig"), 0u);
  EXPECT_EQ(site.requestCount("/api/v1/game/manifest"), 2u);
  EXPECT_FALSE(os::statFile(home + "/newest-release"));
}

// A newer release was served for a moment and withdrawn before this player installed it
// (its data never arrived): the release they have still starts.
TEST_F(SignedReleaseEndToEnd, AReleaseWithdrawnBeforeItWasInstalledLocksNobodyOut) {
  const std::string v1 = release("1.0", "first", "2026-03-01T10:00:00Z");
  serve(v1, studio.sign(v1));
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(studio.publicKeyBase64()), 0755));
  runInstalled();
  ASSERT_TRUE(gameStarted()) << log();

  const std::string v2 = release("1.1", "withdrawn", "2026-03-02T10:00:00Z");
  ASSERT_TRUE(os::removeFile(site.root() + "/game/blobs/" + sha256Hex("withdrawn")));
  serve(v2, studio.sign(v2));
  runInstalled();
  EXPECT_FALSE(gameStarted());
  EXPECT_EQ(data(), "first");

  serve(v1, studio.sign(v1));
  runInstalled();
  EXPECT_TRUE(gameStarted()) << log();
  EXPECT_EQ(data(), "first");
  EXPECT_EQ(log().find("старее уже полученного"), std::string::npos) << log();
}

// The studio goes back from 1.1 to 1.0 with the tool: players who installed 1.1 take the
// rolled-back 1.0, published anew after 1.1 and signed again.
TEST_F(SignedReleaseEndToEnd, ARollbackMadeByTheToolIsTakenByPlayersOfTheNewerRelease) {
  const std::string key = work.write("studio.pem", studio.privatePem());
  const std::string gameDir = work.path() + "/game";
  const auto publish = [&](const std::string& version, const std::string& bytes) {
    ASSERT_TRUE(os::makeDirs(gameDir + "/bin") && os::makeDirs(gameDir + "/data"));
    ASSERT_TRUE(os::writeFile(gameDir + "/bin/game", game, 0755));
    ASSERT_TRUE(os::writeFile(gameDir + "/data/a.pak", bytes, 0644));
    const auto run = test::runTool({"publish", gameDir, site.root(), "--version", version,
                                    "--executable", "bin/game", "--sign-key", key});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  };
  publish("1.0", "first");
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(studio.publicKeyBase64()), 0755));
  runInstalled();
  ASSERT_TRUE(gameStarted()) << log();
  publish("1.1", "second");
  runInstalled();
  ASSERT_TRUE(gameStarted()) << log();
  ASSERT_EQ(data(), "second");

  const auto rolled = test::runTool({"rollback", site.root(), "--to", "1.0", "--sign-key", key});
  ASSERT_EQ(rolled.exitCode, 0) << rolled.err;
  runInstalled();
  EXPECT_TRUE(gameStarted()) << log();
  EXPECT_EQ(data(), "first");
}

TEST_F(SignedReleaseEndToEnd, ALauncherWhoseKeyIsNoP256KeyRefusesToStart) {
  const std::string v1 = release("1.0", "first", "2026-03-01T10:00:00Z");
  serve(v1, studio.sign(v1));
  auto run = launch(work.write("Downloads/MorvaneLauncher", stamped("AAAA")));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("Этот лаунчер не знает, откуда брать игру."), std::string::npos)
      << run.err;
  EXPECT_FALSE(os::statFile(installed()));
  EXPECT_EQ(site.requestCount("/api/v1/game/manifest"), 0u);
}

}  // namespace
}  // namespace morvane
