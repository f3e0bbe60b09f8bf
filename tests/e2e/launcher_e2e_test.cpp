// The built launcher as a player runs it, against nginx serving a published site over
// HTTPS on 127.0.0.1. The test's authority reaches the launcher through SSL_CERT_FILE,
// as it would reach any OpenSSL program; verification stays on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "base/narrow.hpp"
#include "net/linux/http_client.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/trailer.hpp"
#include "release/updater.hpp"
#include "tests/support/launcher_env.hpp"
#include "tests/support/nginx_site.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/morvane-release/validator_time.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::NginxSite;
using test::TempDir;

struct GameFile {
  std::string path;
  std::string content;
};

std::string builtLauncher() {
  auto bytes = os::readFile(std::string(MORVANE_BUILD_DIR) + "/MorvaneLauncher");
  if (!bytes) std::abort();
  return *bytes;
}

// The game: the record_args program, which writes how it was started to
// $MORVANE_RECORD_ARGS (inherited from the launcher) and may linger.
std::string gameProgram() {
  auto bytes = os::readFile(test::recordArgsProgram());
  if (!bytes) std::abort();
  return *bytes;
}

class LauncherEndToEnd : public ::testing::Test {
 protected:
  explicit LauncherEndToEnd(test::NginxOptions options = {}) : site(options) {}

  void SetUp() override {
    ASSERT_TRUE(site.running()) << site.error();
    home = work.path() + "/Morvane Home";
    record = work.path() + "/game-started";
    bare = builtLauncher();
  }

  // Writes blobs first, the manifest last, as the publishing tool does.
  void publish(const std::string& version, const std::vector<GameFile>& files,
               std::optional<std::string> launcherBuild = std::nullopt) {
    Manifest m;
    m.Version = version;
    m.PublishedAt =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    m.Executable = "bin/game";
    auto blob = [&](const std::string& path, const std::string& content) {
      File f{path, static_cast<int64_t>(content.size()), sha256Hex(content)};
      EXPECT_TRUE(os::writeFile(site.root() + "/game/blobs/" + f.SHA256, content, 0644));
      return f;
    };
    for (const auto& g : files) m.Files.push_back(blob(g.path, g.content));
    if (launcherBuild) m.Launcher = blob("MorvaneLauncher", *launcherBuild);
    auto text = encodeManifest(m, true);
    ASSERT_TRUE(text) << text.error().message();
    // Dated as the publishing tool dates it, so that an edge in front tells it from the
    // one it replaces even within one second.
    const std::string path = site.root() + "/api/v1/game/manifest";
    const auto replaced = tool::modTimeOf(path);
    ASSERT_TRUE(os::writeFile(path, *text, 0644));
    ASSERT_TRUE(tool::dateAfter(path, replaced));
  }

  std::string stamped(const std::string& build) const {
    auto withTrailer = AppendConfig(build, LauncherConfig{site.url()});
    if (!withTrailer) std::abort();
    return *withTrailer;
  }

  // Puts a stamped launcher where a player's browser would have saved it.
  std::string downloaded() const { return work.write("Downloads/MorvaneLauncher", stamped(bare)); }

  std::map<std::string, std::optional<std::string>> env() const {
    return test::launcherEnv(home, site.caFile(), work.path(), record);
  }

  test::ProgramRun launch(const std::string& program, std::vector<std::string> args) {
    (void)os::makeExecutable(program);
    return test::runProgram(program, args, env(), 60s);
  }

  std::string installed() const { return home + "/MorvaneLauncher"; }
  std::string gameFile(const std::string& path) const { return home + "/Game/" + path; }

  std::string log() const {
    auto text = os::readFile(home + "/launcher.log");
    return text ? *text : std::string();
  }

  // The installed copy runs detached; wait until no process runs that file any more.
  void waitForInstalledToEnd() {
    EXPECT_TRUE(test::eventually([&] { return !os::inUse(installed(), ""); }, 30s));
  }

  // After the launcher has ended. Its start of a game returns once the game runs, so a
  // game it started is running still, or has ended after writing its record; look in
  // that order.
  void expectNoGameStarted() {
    EXPECT_FALSE(os::inUse(gameFile("bin/game"), "")) << "a game runs";
    EXPECT_FALSE(os::statFile(record)) << "a game was started; log:\n" << log();
  }

  void expectGameStartedWith(const std::string& link) {
    auto run = test::waitForRecord(record, 30s);
    ASSERT_TRUE(run) << "the game was not started; log:\n" << log();
    const std::vector<std::string> want = {gameFile("bin/game"), "-backend", site.url(), link};
    EXPECT_EQ(run->argv, want);
    EXPECT_EQ(run->workDir, home + "/Game");
    (void)os::removeFile(record);
  }

  TempDir work;
  NginxSite site;
  std::string home;
  std::string record;
  std::string bare;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(LauncherEndToEnd, FirstInstallWithALinkThenUpToDate) {
  const std::vector<GameFile> release = {{"bin/game", gameProgram()},
                                         {"data/world.pak", std::string(3 << 20, 'w')},
                                         {"data/readme.txt", "Добро пожаловать\n"}};
  publish("1.0", release);
  const std::string link = "morvane://play?server=Север&token=a b";

  // The downloaded copy installs itself, hands over to the installed copy and ends.
  auto first = launch(downloaded(), {link});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  expectGameStartedWith(link);
  waitForInstalledToEnd();

  auto installedBytes = os::readFile(installed());
  ASSERT_TRUE(installedBytes);
  EXPECT_EQ(*installedBytes, stamped(bare));
  for (const auto& f : release) {
    auto got = os::readFile(gameFile(f.path));
    ASSERT_TRUE(got) << f.path;
    EXPECT_EQ(*got, f.content) << f.path;
  }
  EXPECT_FALSE(os::statFile(home + "/Game/.download"));
  EXPECT_TRUE(os::statFile(home + "/Game/.morvane-install.json"));
  std::string lines = log();
  EXPECT_EQ(count(lines, ", site " + site.url() + ", link given true"), 2u) << lines;
  EXPECT_EQ(count(lines, "installed 1.0: 3 files"), 1u) << lines;
  EXPECT_EQ(site.requestCount("/game/blobs/"), 3u);

  // Up to date: the game starts again and no blob is asked for.
  auto again = launch(installed(), {link});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  expectGameStartedWith(link);
  EXPECT_EQ(site.requestCount("/game/blobs/"), 3u);
  EXPECT_EQ(count(log(), "installed "), 1u);
}

TEST_F(LauncherEndToEnd, UpdateFetchesOnlyTheChangedFileAndRemovesTheDroppedOne) {
  const std::string game = gameProgram();
  publish("1.0", {{"bin/game", game}, {"data/a.pak", "old a"}, {"data/gone.pak", "dropped"}});
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));
  auto first = launch(installed(), {});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_TRUE(os::statFile(gameFile("data/gone.pak")));
  ASSERT_TRUE(os::writeFile(gameFile("data/mine.cfg"), "the player's own", 0644));
  const size_t blobsBefore = site.requestCount("/game/blobs/");

  publish("1.1", {{"bin/game", game}, {"data/a.pak", "new a!"}});
  auto update = launch(installed(), {"morvane://play"});
  EXPECT_EQ(update.exitCode, 0) << update.err;
  expectGameStartedWith("morvane://play");

  EXPECT_EQ(site.requestCount("/game/blobs/") - blobsBefore, 1u);
  EXPECT_EQ(site.requestCount("/game/blobs/" + sha256Hex("new a!")), 1u);
  EXPECT_EQ(*os::readFile(gameFile("data/a.pak")), "new a!");
  EXPECT_FALSE(os::statFile(gameFile("data/gone.pak")));
  EXPECT_EQ(*os::readFile(gameFile("data/mine.cfg")), "the player's own");
  EXPECT_NE(log().find("installed 1.1: 1 files"), std::string::npos) << log();
}

// Every file is current but the record is not: torn by a crash, damaged, left at the
// previous version by a kill after the last rename, or still naming a file the release
// dropped. One run mends it without downloading anything, and a run whose record is
// current writes nothing.
TEST_F(LauncherEndToEnd, RecordThatDoesNotDescribeTheReleaseIsMendedWithoutDownloading) {
  const std::string game = gameProgram();
  const std::vector<GameFile> kept = {{"bin/game", game}, {"data/a.pak", "a"}};
  const std::string stateFile = gameFile(".morvane-install.json");
  const struct {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"empty record", [&] { ASSERT_TRUE(os::writeFile(stateFile, "", 0644)); }},
      {"damaged record", [&] { ASSERT_TRUE(os::writeFile(stateFile, "{\"version\": \"1", 0644)); }},
      {"no record", [&] { ASSERT_TRUE(os::removeFile(stateFile)); }},
      {"record of the previous version, a dropped file still there",
       [&] {
         std::vector<GameFile> previous = kept;
         previous.push_back({"data/gone.pak", "dropped"});
         publish("0.9", previous);
         ASSERT_EQ(launch(installed(), {}).exitCode, 0);
         ASSERT_TRUE(os::statFile(gameFile("data/gone.pak")));
         publish("1.0", kept);
       }},
  };
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));
  publish("1.0", kept);
  ASSERT_EQ(launch(installed(), {}).exitCode, 0);
  const std::string good = *os::readFile(stateFile);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const size_t blobsBefore = site.requestCount("/game/blobs/");
    auto run = launch(installed(), {"morvane://play"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    expectGameStartedWith("morvane://play");
    EXPECT_EQ(site.requestCount("/game/blobs/"), blobsBefore) << "nothing downloaded";
    const auto mended = os::readFile(stateFile);
    ASSERT_TRUE(mended);
    const morvane::installed state = decodeState(*mended);
    EXPECT_EQ(state.Version, "1.0");
    EXPECT_EQ(state.Files.size(), kept.size());
    EXPECT_EQ(decodeState(good).Files.size(), state.Files.size());
    EXPECT_FALSE(os::statFile(gameFile("data/gone.pak")));
  }

  // Current: the run leaves the record alone, down to its inode.
  const auto before = os::statFile(stateFile);
  struct stat st{};
  ASSERT_EQ(::stat(stateFile.c_str(), &st), 0);
  ASSERT_EQ(launch(installed(), {"morvane://play"}).exitCode, 0);
  expectGameStartedWith("morvane://play");
  struct stat after{};
  ASSERT_EQ(::stat(stateFile.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, st.st_ino);
  EXPECT_EQ(os::statFile(stateFile)->modTime, before->modTime);
}

TEST_F(LauncherEndToEnd, NothingPublishedShowsItsOwnMessage) {
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));
  auto run = launch(installed(), {"morvane://play"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string shown =
      "Не получилось проверить обновления: на сайте ещё нет игры для скачивания";
  EXPECT_NE(run.err.find("MORVANE: " + shown), std::string::npos) << run.err;
  EXPECT_NE(log().find(shown), std::string::npos) << log();
  expectNoGameStarted();
}

// The installed game run by the player, from its running record until the end of the test.
class PlayedGame {
 public:
  PlayedGame(const std::string& program, const std::string& record) {
    (void)os::makeExecutable(program);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("MORVANE_RECORD_ARGS", record.c_str(), 1);
      setenv("MORVANE_RECORD_ARGS_LINGER_MS", "600000", 1);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    running_ = pid_ > 0 && test::waitForRecord(record, 60s).has_value();
  }
  PlayedGame(const PlayedGame&) = delete;
  PlayedGame& operator=(const PlayedGame&) = delete;
  ~PlayedGame() { end(); }

  bool running() const { return running_; }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

TEST_F(LauncherEndToEnd, RunningGameBlocksTheUpdateAndNothingIsTouched) {
  const std::string game = gameProgram();
  publish("1.0", {{"bin/game", game}, {"data/a.pak", "old a"}});
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));
  ASSERT_EQ(launch(installed(), {}).exitCode, 0);
  ASSERT_EQ(*os::readFile(gameFile("data/a.pak")), "old a");

  // The player is in the game while a new release comes out.
  PlayedGame playing(gameFile("bin/game"), work.path() + "/playing");
  ASSERT_TRUE(playing.running());
  publish("1.1", {{"bin/game", game}, {"data/a.pak", "new a"}});
  const size_t blobsBefore = site.requestCount("/game/blobs/");

  auto run = launch(installed(), {"morvane://play"});
  playing.end();

  EXPECT_NE(run.err.find("MORVANE: Игра запущена: закрой её — тогда я смогу обновить файлы"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(site.requestCount("/game/blobs/"), blobsBefore);
  EXPECT_EQ(*os::readFile(gameFile("data/a.pak")), "old a");
  expectNoGameStarted();
}

// Nothing to update while the player is in the game: a link from the site starts the game
// once more, beside the one that runs; only an update waits for the game to be closed.
TEST_F(LauncherEndToEnd, AGameAlreadyRunningIsStartedAgainWhenNothingNeedsUpdating) {
  publish("1.0", {{"bin/game", gameProgram()}, {"data/a.pak", "a"}});
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));
  ASSERT_EQ(launch(installed(), {}).exitCode, 0);
  PlayedGame playing(gameFile("bin/game"), work.path() + "/playing");
  ASSERT_TRUE(playing.running());
  const size_t blobsBefore = site.requestCount("/game/blobs/");

  auto run = launch(installed(), {"morvane://play?again"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  expectGameStartedWith("morvane://play?again");
  EXPECT_EQ(site.requestCount("/game/blobs/"), blobsBefore);
  EXPECT_TRUE(os::inUse(gameFile("bin/game"), "")) << "the first game still runs";
}

// The game cannot be started: the release names a program it does not contain, or one
// that is no program. The player is told so; the update itself is done.
// (A release whose executable is not among its files never gets this far: the release
// rule refuses it before any plan.)
TEST_F(LauncherEndToEnd, AGameThatCannotStartIsReported) {
  const struct {
    const char* what;
    std::vector<GameFile> files;
    const char* cause;
  } cases[] = {
      {"not a program", {{"bin/game", "just words, no program"}}, "Exec format error"},
  };
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(std::string("1.0-") + c.what, c.files);
    auto run = launch(installed(), {"morvane://play"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("MORVANE: Игра не запустилась: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
    EXPECT_NE(log().find("Игра не запустилась: "), std::string::npos) << log();
    expectNoGameStarted();
    EXPECT_EQ(*os::readFile(gameFile(c.files[0].path)), c.files[0].content);
    EXPECT_EQ(decodeState(*os::readFile(gameFile(".morvane-install.json"))).Version,
              std::string("1.0-") + c.what);
  }
}

// A run ended in the middle of an update (closed window, crash, power cut) leaves parts
// of downloads in ".download": one cut short, one of the right size with other bytes, one
// the release no longer needs, and a link planted under a part's name. The next run
// downloads what is still missing, never trusts or writes through a leftover, and leaves
// the game folder as the release says.
TEST_F(LauncherEndToEnd, TheRunAfterAnInterruptedUpdateFinishesIt) {
  const std::string game = gameProgram();
  publish("1.0", {{"bin/game", game}, {"data/a.pak", "old a"}, {"data/b.pak", "old b"}});
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));
  ASSERT_EQ(launch(installed(), {}).exitCode, 0);

  const std::string newA(200'000, 'A');
  const std::string newB(100'000, 'B');
  const std::string newC = "a file new in 1.1";
  publish("1.1",
          {{"bin/game", game}, {"data/a.pak", newA}, {"data/b.pak", newB}, {"data/c.pak", newC}});
  // The interrupted run had moved b into place, not yet a or c, nor written its record.
  ASSERT_TRUE(os::writeFile(gameFile("data/b.pak"), newB, 0644));
  const std::string parts = gameFile(".download");
  ASSERT_TRUE(os::makeDirs(parts));
  ASSERT_TRUE(os::writeFile(parts + "/" + sha256Hex(newA) + ".part", newA.substr(0, 70'000), 0644));
  ASSERT_TRUE(
      os::writeFile(parts + "/" + sha256Hex(newA) + "-2.part", std::string(200'000, 'x'), 0644));
  ASSERT_TRUE(os::writeFile(parts + "/" + sha256Hex("old b") + ".part", "old", 0644));
  const std::string outside = work.write("outside.txt", "not the game's");
  ASSERT_EQ(::symlink(outside.c_str(), (parts + "/" + sha256Hex(newC) + ".part").c_str()), 0);
  const size_t blobsBefore = site.requestCount("/game/blobs/");

  auto run = launch(installed(), {"morvane://play"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  expectGameStartedWith("morvane://play");
  EXPECT_EQ(*os::readFile(gameFile("data/a.pak")), newA);
  EXPECT_EQ(*os::readFile(gameFile("data/b.pak")), newB);
  EXPECT_EQ(*os::readFile(gameFile("data/c.pak")), newC);
  EXPECT_EQ(*os::readFile(outside), "not the game's");
  EXPECT_FALSE(os::statFile(parts)) << "the leftovers go with the download folder";
  EXPECT_EQ(site.requestCount("/game/blobs/") - blobsBefore, 2u) << "a and c only";
  EXPECT_EQ(site.requestCount("/game/blobs/" + sha256Hex(newB)), 0u);
  const morvane::installed state = decodeState(*os::readFile(gameFile(".morvane-install.json")));
  EXPECT_EQ(state.Version, "1.1");
  EXPECT_EQ(state.Files.size(), 4u);
  EXPECT_NE(log().find("installed 1.1: 2 files"), std::string::npos) << log();
}

TEST_F(LauncherEndToEnd, SelfUpdateRestartsIntoTheNewBuild) {
  // Another build of the launcher: the same program with bytes after its image, which
  // the loader ignores, so it runs and hashes differently.
  const std::string newBuild = bare + std::string("\0new build", 10);
  publish("1.0", {{"bin/game", gameProgram()}}, newBuild);
  ASSERT_TRUE(os::makeDirs(home));
  ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));

  auto run = launch(installed(), {"morvane://play"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The new build takes over, finds itself current and starts the game.
  expectGameStartedWith("morvane://play");
  waitForInstalledToEnd();

  EXPECT_EQ(*os::readFile(installed()), stamped(newBuild));
  EXPECT_FALSE(os::statFile(installed() + ".old")) << "the new build removes the old one";
  const std::string lines = log();
  EXPECT_EQ(count(lines, "launcher updated, restarting"), 1u) << lines;
  EXPECT_EQ(count(lines, "link given true"), 2u) << lines;
  EXPECT_EQ(site.requestCount("/game/blobs/" + sha256Hex(newBuild)), 1u);
}

TEST_F(LauncherEndToEnd, ALauncherStampedForAChannelInstallsThatChannelsRelease) {
  const std::string game = gameProgram();
  publish("2.0-beta", {{"bin/game", game}, {"data/level.pak", "beta level"}});
  ASSERT_TRUE(os::moveReplace(site.root() + "/api/v1/game/manifest",
                              site.root() + "/api/v1/game/manifest.beta"));
  publish("1.0", {{"bin/game", game}, {"data/level.pak", "stable level"}});
  ASSERT_TRUE(os::makeDirs(home));
  auto tester = AppendConfig(bare, LauncherConfig{site.url(), "", "beta"});
  ASSERT_TRUE(tester.has_value());
  ASSERT_TRUE(os::writeFile(installed(), *tester, 0755));

  auto run = launch(installed(), {"morvane://play"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  expectGameStartedWith("morvane://play");
  EXPECT_EQ(*os::readFile(gameFile("data/level.pak")), "beta level");
  EXPECT_NE(log().find("installed 2.0-beta: 2 files"), std::string::npos) << log();
  EXPECT_EQ(site.requestCount("/api/v1/game/manifest?channel=beta"), 1u);
  EXPECT_EQ(site.requestCount("/api/v1/game/manifest "), 0u) << "never the default release";
}

// A CDN in front of the site: nginx with proxy_cache before the origin, which runs the
// documented configuration. The launchers talk to the cache only.
class LauncherThroughACache : public LauncherEndToEnd {
 protected:
  LauncherThroughACache() : LauncherEndToEnd(test::NginxOptions{.cachingProxy = true}) {}

  // A player with a home of their own runs the installed launcher once, without a link.
  void play(const std::string& player) {
    home = work.path() + "/" + player;
    if (!os::statFile(installed())) {
      ASSERT_TRUE(os::makeDirs(home));
      ASSERT_TRUE(os::writeFile(installed(), stamped(bare), 0755));
    }
    auto run = launch(installed(), {});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }

  size_t cacheAnswers(const std::string& prefix, const std::string& verdict) const {
    size_t n = 0;
    for (const auto& line : site.proxyLines()) {
      if (line.request.find(" " + prefix) != std::string::npos && line.cache == verdict) ++n;
    }
    return n;
  }
};

TEST_F(LauncherThroughACache, BlobsComeFromTheCacheAndANewReleaseIsSeenAtOnce) {
  const std::string game = gameProgram();
  const std::string world(2 << 20, 'w');
  publish("1.0", {{"bin/game", game}, {"data/world.pak", world}, {"data/a.pak", "old a"}});
  const auto release = narrow<long long>(game.size() + world.size() + 5);
  play("Player One");
  EXPECT_EQ(site.originBytes("/game/blobs/"), release);
  play("Player Two");
  EXPECT_EQ(site.originBytes("/game/blobs/"), release)
      << "the second install costs the origin no blob";
  EXPECT_EQ(cacheAnswers("/game/blobs/", "HIT"), 3u);
  EXPECT_EQ(*os::readFile(gameFile("data/world.pak")), world);
  EXPECT_EQ(site.requestCount("/api/v1/game/manifest"), 2u) << "the manifest is asked for each run";

  // A new release at the origin: the next run sees it at once; only the new blob travels
  // from the origin, once. (Its manifest differs in length from the old one: nginx's
  // validators count whole seconds.)
  const std::string newA = "new a, a few bytes longer";
  publish("1.1", {{"bin/game", game}, {"data/world.pak", world}, {"data/a.pak", newA}});
  play("Player One");
  EXPECT_NE(log().find("installed 1.1: 1 files"), std::string::npos) << log();
  play("Player Two");
  EXPECT_NE(log().find("installed 1.1: 1 files"), std::string::npos) << log();
  EXPECT_EQ(*os::readFile(gameFile("data/a.pak")), newA);
  EXPECT_EQ(site.originBytes("/game/blobs/"), release + static_cast<long long>(newA.size()));
  EXPECT_EQ(site.requestCount("/game/blobs/" + sha256Hex(newA)), 1u);
  EXPECT_EQ(site.requestCount("/api/v1/game/manifest"), 4u);

  // The origin goes down: a player who has the game still plays, and one who has not
  // installs it from what the edge holds.
  site.stopOrigin();
  home = work.path() + "/Player One";
  auto run = launch(installed(), {"morvane://play"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  expectGameStartedWith("morvane://play");
  EXPECT_EQ(count(log(), "installed "), 2u) << log();
  play("Player Three");
  EXPECT_NE(log().find("installed 1.1: 3 files"), std::string::npos) << log();
  EXPECT_EQ(*os::readFile(gameFile("data/world.pak")), world);
  EXPECT_EQ(cacheAnswers("/api/v1/game/manifest", "STALE"), 2u);
}

TEST_F(LauncherThroughACache, ChannelQueryIsAnsweredFromTheChannelsManifest) {
  publish("1.0", {{"bin/game", "stable"}});
  // A channel's manifest, as publish writes it beside the default one.
  Manifest beta;
  beta.Version = "1.1-beta";
  beta.Executable = "bin/game";
  beta.Files.push_back(File{"bin/game", 4, sha256Hex("beta")});
  ASSERT_TRUE(os::writeFile(site.root() + "/game/blobs/" + sha256Hex("beta"), "beta", 0644));
  ASSERT_TRUE(
      os::writeFile(site.root() + "/api/v1/game/manifest.beta", *encodeManifest(beta, true), 0644));
  Updater updater;
  updater.Site = site.url();
  updater.Dir = work.path() + "/updater";
  CurlOptions trust;
  trust.caFile = site.caFile();
  updater.Client = newCurlHttpClient(trust);
  for (int round = 0; round < 2; ++round) {
    for (const std::string channel : {"", "beta", ""}) {
      updater.Channel = channel;
      auto got = updater.Manifest({});
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->manifest().Version, channel.empty() ? "1.0" : "1.1-beta") << channel << round;
    }
  }
}

// Every game start recorded in the folder `games` (the record_args folder form).
std::vector<test::RecordedRun> gameStarts(const std::string& games) {
  std::vector<test::RecordedRun> runs;
  auto names = os::listDir(games);
  if (!names) return runs;
  for (const auto& name : *names) {
    if (name.ends_with(".partial")) continue;
    if (auto run = test::readRecord(games + "/" + name)) runs.push_back(std::move(*run));
  }
  return runs;
}

std::vector<std::string> sortedNames(const std::string& folder) {
  auto names = os::listDir(folder);
  if (!names) return {};
  std::sort(names->begin(), names->end());
  return *names;
}

// A double click on the site's button: two launchers from the downloaded file on one
// home, started together, each with a link of its own. Whichever way they meet, the game
// is installed once from verified bytes, started once for each link, and nothing is left
// behind. Without the home's lock the two download into each other's files.
TEST_F(LauncherEndToEnd, TwoLaunchersStartedTogetherInstallOnceAndStartTheGameForEachLink) {
  const std::vector<GameFile> release = {{"bin/game", gameProgram()},
                                         {"data/world.pak", std::string(2 << 20, 'w')},
                                         {"data/readme.txt", "Добро пожаловать\n"}};
  publish("1.0", release);
  const std::string launcherFile = downloaded();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string games = work.path() + "/games-" + std::to_string(round);
    ASSERT_TRUE(os::makeDirs(games));
    record = games + "/";
    home = work.path() + "/home " + std::to_string(round);
    const std::array<std::string, 2> links = {
        "morvane://play?player=1&round=" + std::to_string(round),
        "MORVANE://play?player=2&token=a b&round=" + std::to_string(round)};

    std::array<test::ProgramRun, 2> runs;
    {
      std::array<std::jthread, 2> together;
      for (size_t i = 0; i < 2; ++i) {
        together[i] = std::jthread([&, i] { runs[i] = launch(launcherFile, {links[i]}); });
      }
    }
    for (const auto& run : runs) EXPECT_EQ(run.exitCode, 0) << run.err;
    waitForInstalledToEnd();

    ASSERT_TRUE(test::eventually([&] { return gameStarts(games).size() >= 2; }, 30s))
        << log() << runs[0].err << runs[1].err;
    EXPECT_TRUE(test::eventually([&] { return !os::inUse(gameFile("bin/game"), ""); }, 30s));
    std::vector<std::string> started;
    for (const auto& run : gameStarts(games)) {
      ASSERT_EQ(run.argv.size(), 4u);
      EXPECT_EQ(run.argv[0], gameFile("bin/game"));
      EXPECT_EQ(run.argv[2], site.url());
      started.push_back(run.argv[3]);
    }
    std::sort(started.begin(), started.end());
    std::vector<std::string> wanted(links.begin(), links.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(started, wanted) << log();

    const std::string lines = log();
    EXPECT_EQ(count(lines, "installed 1.0: 3 files"), 1u) << lines;
    for (const auto& f : release) {
      auto got = os::readFile(gameFile(f.path));
      ASSERT_TRUE(got) << f.path;
      EXPECT_EQ(sha256Hex(*got), sha256Hex(f.content)) << f.path;
    }
    EXPECT_EQ(sortedNames(home), (std::vector<std::string>{"Game", "MorvaneLauncher",
                                                           "launcher.lock", "launcher.log"}));
    EXPECT_EQ(sortedNames(home + "/Game"),
              (std::vector<std::string>{".morvane-install.json", "bin", "data"}));
  }
}

}  // namespace
}  // namespace morvane
