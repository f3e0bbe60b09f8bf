// The built MorvaneLauncher.exe as a player runs it under Wine: downloaded into a folder of
// its own, started with a "morvane://" link, it installs itself into a temporary home,
// downloads the release from nginx on 127.0.0.1 over verified TLS and starts the game,
// which records how it was started.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "os/os.hpp"
#include "os/windows/command_line.hpp"
#include "os/windows/wide.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/trailer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wine/support/windows_test_support.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

std::string tlsDir() { return "Z:" MORVANE_WINE_TLS_DIR; }
std::string siteRoot() { return tlsDir() + "/static"; }

std::string siteUrl() {
  auto port = os::readFile(tlsDir() + "/static.port");
  if (!port) return std::string();
  while (!port->empty() && (port->back() == '\n' || port->back() == '\r')) port->pop_back();
  return "https://127.0.0.1:" + *port;
}

// Runs `program` with `args` and waits for it; its exit code, or nothing after `timeout`.
std::optional<DWORD> runAndWait(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout) {
  std::vector<std::wstring> wide;
  for (const auto& a : args) wide.push_back(os::toWide(a));
  std::wstring line = os::commandLine(os::toWide(program), wide);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(os::toWide(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  std::optional<DWORD> code;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    DWORD exit = 0;
    GetExitCodeProcess(process.hProcess, &exit);
    code = exit;
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hProcess);
  return code;
}

class WindowsLauncherEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    site = siteUrl();
    ASSERT_FALSE(site.empty()) << "the nginx site of the test fixture is not running";
    ASSERT_TRUE(test::trustAuthority(tlsDir() + "/trusted-ca.pem"));
    home = work.file("Morvane Home");
    record = work.file("game-started");
    env.set("MORVANE_LAUNCHER_HOME", home);
    env.set("MORVANE_RECORD_ARGS", record);
  }

  // Blobs first, the manifest last, as the publishing tool does.
  void publish(const std::string& version,
               const std::vector<std::pair<std::string, std::string>>& files) {
    ASSERT_TRUE(os::makeDirs(siteRoot() + "/game/blobs"));
    ASSERT_TRUE(os::makeDirs(siteRoot() + "/api/v1/game"));
    Manifest m;
    m.Version = version;
    m.PublishedAt =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    m.Executable = "bin/game.exe";
    for (const auto& [path, content] : files) {
      File f{path, static_cast<int64_t>(content.size()), sha256Hex(content)};
      ASSERT_TRUE(os::writeFile(siteRoot() + "/game/blobs/" + f.SHA256, content, 0644));
      m.Files.push_back(f);
    }
    auto text = encodeManifest(m, true);
    ASSERT_TRUE(text) << text.error().message();
    ASSERT_TRUE(os::writeFile(siteRoot() + "/api/v1/game/manifest", *text, 0644));
  }

  // The launcher as the site hands it out: the build with the site's trailer.
  std::string download() {
    auto build = os::readFile("Z:" MORVANE_BUILD_DIR "/MorvaneLauncher.exe");
    EXPECT_TRUE(build);
    auto stamped = AppendConfig(*build, LauncherConfig{site});
    EXPECT_TRUE(stamped);
    const std::string path = work.file("Downloads/MorvaneLauncher.exe");
    EXPECT_TRUE(os::makeDirs(work.file("Downloads")));
    EXPECT_TRUE(os::writeFile(path, *stamped, 0755));
    return path;
  }

  test::TempDir work;
  test::WindowsEnv env;
  std::string site;
  std::string home;
  std::string record;
};

TEST_F(WindowsLauncherEndToEnd, InstallsUpdatesAndStartsTheGameWithTheLink) {
  auto game = os::readFile(test::recordArgsProgram());
  ASSERT_TRUE(game);
  publish("1.0.7", {{"bin/game.exe", *game}, {"data/Уровень 1.pak", std::string(300000, 'L')}});
  const std::string downloaded = download();
  const std::string link = "morvane://play?server=eu 1";

  const auto start = std::chrono::steady_clock::now();
  auto exit = runAndWait(downloaded, {link}, 60s);
  ASSERT_TRUE(exit) << "the downloaded launcher did not end";
  EXPECT_EQ(*exit, 0u);

  // The downloaded copy installed itself and handed over to the installed one, which
  // updated the game and started it.
  auto run = test::waitForRecord(record, 90s);
  ASSERT_TRUE(run) << "the game was not started; log:\n"
                   << os::readFile(home + "\\launcher.log").value_or("(no log)");
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf(
      "launcher end to end: game started after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  const std::string gameDir = home + "\\Game";
  ASSERT_EQ(run->argv.size(), 4u);
  EXPECT_TRUE(os::samePathText(run->argv[0], gameDir + "\\bin\\game.exe")) << run->argv[0];
  EXPECT_EQ(run->argv[1], "-backend");
  EXPECT_EQ(run->argv[2], site);
  EXPECT_EQ(run->argv[3], link);
  EXPECT_TRUE(os::samePathText(run->workDir, gameDir)) << run->workDir;

  EXPECT_EQ(os::readFile(home + "\\MorvaneLauncher.exe").value_or(""),
            os::readFile(downloaded).value_or("-"));
  EXPECT_EQ(os::readFile(gameDir + "\\data\\Уровень 1.pak").value_or(""), std::string(300000, 'L'));
  EXPECT_TRUE(os::statFile(gameDir + "\\.morvane-install.json"));
  auto log = os::readFile(home + "\\launcher.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("link given true"), std::string::npos) << *log;
  EXPECT_NE(log->find("installed 1.0.7: 2 files"), std::string::npos) << *log;
}

TEST_F(WindowsLauncherEndToEnd, WithoutALinkTheReadyLauncherEnds) {
  auto game = os::readFile(test::recordArgsProgram());
  ASSERT_TRUE(game);
  publish("2.0", {{"bin/game.exe", *game}});
  const std::string downloaded = download();
  ASSERT_TRUE(runAndWait(downloaded, {}, 60s)) << "the downloaded launcher did not end";

  // The installed copy runs on its own: with no view and no link it ends once the game
  // is ready, and starts nothing.
  const std::string state = home + "\\Game\\.morvane-install.json";
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!os::statFile(state) && std::chrono::steady_clock::now() < until) Sleep(100);
  ASSERT_TRUE(os::statFile(state)) << "the installed copy did not finish the update";
  auto exit = runAndWait(home + "\\MorvaneLauncher.exe", {}, 60s);
  ASSERT_TRUE(exit) << "the installed launcher did not end";
  EXPECT_EQ(*exit, 0u);
  EXPECT_FALSE(os::statFile(record)) << "no game without a link";
  EXPECT_EQ(os::readFile(home + "\\Game\\bin\\game.exe").value_or(""), *game);
}

}  // namespace
}  // namespace morvane
