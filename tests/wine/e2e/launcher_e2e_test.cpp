// The built MorvaneLauncher.exe as a player runs it under Wine: downloaded into a folder of
// its own, started with a "morvane://" link, it installs itself into a temporary home,
// downloads the release from nginx on 127.0.0.1 over verified TLS and starts the game,
// which records how it was started.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "tests/wine/e2e/launcher_fixture.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::runAndWait;
using test::WindowsLauncherEndToEnd;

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
  // It has ended once Windows no longer holds its file for a running program: whatever it
  // was going to start, it has started.
  const std::string installed = home + "\\MorvaneLauncher.exe";
  for (auto end = std::chrono::steady_clock::now() + 90s;
       os::inUse(installed, "") && std::chrono::steady_clock::now() < end;)
    Sleep(50);
  ASSERT_FALSE(os::inUse(installed, "")) << "the installed copy did not end";
  auto exit = runAndWait(home + "\\MorvaneLauncher.exe", {}, 60s);
  ASSERT_TRUE(exit) << "the installed launcher did not end";
  EXPECT_EQ(*exit, 0u);
  EXPECT_FALSE(os::statFile(record)) << "no game without a link";
  EXPECT_EQ(os::readFile(home + "\\Game\\bin\\game.exe").value_or(""), *game);
}

}  // namespace
}  // namespace morvane
