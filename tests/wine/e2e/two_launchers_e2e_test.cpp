// Two MorvaneLauncher.exe started together on one home under Wine, each with a link: the
// game is installed once, and started once for each link, one of them handed over
// through the home's pipe.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "tests/support/recorded_run.hpp"
#include "tests/wine/e2e/launcher_fixture.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::WindowsLauncherEndToEnd;

// Three rounds each give two copies of one downloaded launcher a fresh home and a fresh record
// folder, then judge them by what is left on disk. The variables naming both folders are set
// before the programs start. The links read back from the game's records show what was started,
// and counting a phrase in the launcher's log shows how often the release was installed. The log
// and files are read after waits with deadlines, since the two started programs may end before the
// game has run.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A folder that cannot be listed gives an empty list, so the polling loop in the test simply asks
// again. Sorting takes away the order of the starts, which the test leaves open.
std::vector<std::string> startedLinks(const std::string& games) {
  std::vector<std::string> links;
  auto names = os::listDir(games);
  if (!names) return links;
  for (const auto& name : *names) {
    // A record still under its .partial name is passed over, so it counts once it has its final
    // name.
    if (name.find(".partial") != std::string::npos) continue;
    auto run = test::readRecord(games + "\\" + name);
    if (run && run->argv.size() == 4) links.push_back(run->argv[3]);
  }
  std::sort(links.begin(), links.end());
  return links;
}

TEST_F(WindowsLauncherEndToEnd, TwoLaunchersStartedTogetherStartTheGameForEachLink) {
  auto game = os::readFile(test::recordArgsProgram());
  ASSERT_TRUE(game);
  const std::string pak(1 << 20, 'P');
  publish("3.0", {{"bin/game.exe", *game}, {"data/big.pak", pak}});
  const std::string downloaded = download();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    home = work.file("home " + std::to_string(round));
    env.set("MORVANE_LAUNCHER_HOME", home);
    const std::string games = work.file("games-" + std::to_string(round));
    ASSERT_TRUE(os::makeDirs(games));
    env.set("MORVANE_RECORD_ARGS", games + "\\");
    // The links differ in the player, so one link started twice cannot pass for both. The second
    // also has its scheme in capitals, and must arrive exactly as given.
    std::array<std::string, 2> links = {"morvane://play?player=1&round=" + std::to_string(round),
                                        "MORVANE://play?player=2&round=" + std::to_string(round)};

    HANDLE first = test::startProgram(downloaded, {links[0]});
    HANDLE second = test::startProgram(downloaded, {links[1]});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(test::waitForExit(first, 90s));
    EXPECT_TRUE(test::waitForExit(second, 90s));

    std::vector<std::string> wanted(links.begin(), links.end());
    std::sort(wanted.begin(), wanted.end());
    // Running out of time fails nothing here; the comparison below does, and prints the log.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (startedLinks(games).size() < 2 && std::chrono::steady_clock::now() < until) Sleep(100);
    const std::string installed = home + "\\MorvaneLauncher.exe";
    for (auto end = std::chrono::steady_clock::now() + 90s;
         os::inUse(installed, "") && std::chrono::steady_clock::now() < end;)
      Sleep(50);
    const std::string log = os::readFile(home + "\\launcher.log").value_or("(no log)");
    EXPECT_EQ(startedLinks(games), wanted) << log;
    // A second install by the other launcher would make this 2.
    EXPECT_EQ(count(log, "installed 3.0: 2 files"), 1u) << log;
    EXPECT_EQ(os::readFile(home + "\\Game\\data\\big.pak").value_or(""), pak);
    EXPECT_FALSE(os::statFile(home + "\\Game\\.download"));
  }
}

}  // namespace
}  // namespace morvane
