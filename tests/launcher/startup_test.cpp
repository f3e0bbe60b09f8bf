// The start-up sequence as a user meets it: the real launcher, stamped for a site, started
// in a temporary home. Without a display every warning box is a line on standard error.
// The stamped site is a closed loopback port, so an installed copy that goes on to its run
// ends by itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/messages.hpp"
#include "launcher/version.hpp"
#include "os/os.hpp"
#include "release/trailer.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

const std::string noSite = "MORVANE: " + launcher_messages::noSiteSettings().text + "\n";

std::string bareBuild() {
  auto build = os::readFile(std::string(MORVANE_BUILD_DIR) + "/MorvaneLauncher");
  if (!build) ADD_FAILURE() << build.error().message();
  return build ? *build : std::string();
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    site = "https://127.0.0.1:" + std::to_string(test::unusedPort());
    auto stampedBuild = AppendConfig(bareBuild(), LauncherConfig{site});
    ASSERT_TRUE(stampedBuild);
    stamped = *stampedBuild;
    downloaded = dir.file("Загрузки/MorvaneLauncher");
    place(downloaded, stamped);
  }

  void TearDown() override {
    // The copies a start hands over to run on their own; let them end before the home goes.
    for (const auto& launcher : {downloaded, installed()}) {
      EXPECT_TRUE(test::eventually([&] { return !os::inUse(launcher, ""); }, 30s)) << launcher;
    }
  }

  void place(const std::string& path, const std::string& bytes) const {
    ASSERT_TRUE(os::makeDirs(os::parentPath(path)));
    ASSERT_TRUE(os::writeFile(path, bytes, 0755));
  }

  // A private home: the user's link registration stays untouched.
  std::map<std::string, std::optional<std::string>> privateHome() const {
    return {{"MORVANE_LAUNCHER_HOME", home()},
            {"XDG_DATA_HOME", dir.file("data")},
            {"XDG_CONFIG_HOME", dir.file("config")},
            {"HOME", dir.file("home")},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  test::ProgramRun start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env) const {
    auto run = test::runProgram(program, args, env);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    return run;
  }

  std::string home() const { return dir.file("дом игрока/Morvane home"); }
  std::string installed() const { return home() + "/MorvaneLauncher"; }
  std::string log(const std::string& root) const {
    auto text = os::readFile(root + "/launcher.log");
    return text ? *text : std::string();
  }
  std::string log() const { return log(home()); }

  std::string startLine(bool linkGiven) const {
    return "launcher " + std::string(launcherVersion) + ", site " + site + ", link given " +
           (linkGiven ? "true" : "false");
  }
  // The log's start lines, each without its time stamp.
  std::vector<std::string> startLines(const std::string& root) const {
    static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (launcher [^\n]*))");
    std::vector<std::string> found;
    const std::string text = log(root);
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      found.push_back((*it)[1]);
    }
    return found;
  }
  std::vector<std::string> startLines() const { return startLines(home()); }

  TempDir dir;
  std::string site;
  std::string stamped;
  std::string downloaded;
};

TEST_F(Startup, FirstStartInstallsAndHandsOverToTheInstalledCopy) {
  const auto run = start(downloaded, {"--x", "morvane://play?server=eu 1"}, privateHome());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(*os::readFile(installed()), stamped);
  EXPECT_FALSE(os::statFile(installed() + ".new"));
  // One start line from the downloaded copy, then one from the installed copy it started.
  const std::vector<std::string> both = {startLine(true), startLine(true)};
  EXPECT_TRUE(test::eventually([&] { return startLines() == both; }, 10s)) << log();
  EXPECT_FALSE(dir.exists("data")) << "a private home registers no link handler";
}

TEST_F(Startup, ReinstallMovesThePreviousBuildAsideAndTheInstalledCopyRemovesIt) {
  place(installed(), "the previous build");
  start(downloaded, {}, privateHome());
  EXPECT_EQ(*os::readFile(installed()), stamped);
  const std::vector<std::string> both = {startLine(false), startLine(false)};
  EXPECT_TRUE(test::eventually([&] { return startLines() == both; }, 10s)) << log();
  EXPECT_TRUE(test::eventually([&] { return !os::statFile(installed() + ".old"); }, 10s));
}

#ifdef __linux__
TEST_F(Startup, FromTheInstalledPathItOnlyRegistersTheLinkHandlerAgain) {
  // The default home: the user's data folder, where the link handler is registered too.
  std::map<std::string, std::optional<std::string>> env = privateHome();
  env["MORVANE_LAUNCHER_HOME"] = std::nullopt;
  const std::string root = dir.file("data/Morvane");
  const std::string launcher = root + "/MorvaneLauncher";
  place(launcher, stamped);
  place(launcher + ".old", "the build before");
  dir.write("data/applications/morvane-launcher.desktop", "[Desktop Entry]\nExec=/stale %u\n");
  dir.write("config/mimeapps.list", "[Default Applications]\ntext/html=browser.desktop\n");

  // This copy goes on to its run, which fails against the closed port and says so; what
  // matters here is what came before.
  start(launcher, {}, env);
  EXPECT_EQ(*os::readFile(launcher), stamped);
  EXPECT_FALSE(os::statFile(launcher + ".new"));
  EXPECT_FALSE(os::statFile(launcher + ".old"));
  const std::string entry = dir.read("data/applications/morvane-launcher.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + launcher + "\" %u\n"), std::string::npos) << entry;
  const std::string mimeapps = dir.read("config/mimeapps.list");
  EXPECT_NE(mimeapps.find("x-scheme-handler/morvane=morvane-launcher.desktop"), std::string::npos)
      << mimeapps;
  EXPECT_NE(mimeapps.find("text/html=browser.desktop"), std::string::npos) << mimeapps;

  // No hand-over: this process, ended by now, went on to its own run (a copy that hands
  // over ends without one), and the log keeps its one start line.
  EXPECT_NE(log(root).find(launcher_messages::checkFailed().text + ": "), std::string::npos)
      << log(root);
  EXPECT_EQ(startLines(root), std::vector<std::string>{startLine(false)}) << log(root);
}
#endif

// Homes as users have them: reached through a symbolic link (a linked ~/.local/share is
// common) or named relative to the folder the launcher was started in. Each start must
// install once into one folder, hand over once, and the installed copy must then run.
TEST_F(Startup, EveryHomeGetsOneInstallAndOneHandOver) {
  ASSERT_TRUE(os::makeDirs(dir.file("real")));
  ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
  const struct {
    const char* what;
    std::map<std::string, std::optional<std::string>> env;
    std::string root;  // where everything must land, as the kernel names it
  } cases[] = {
      {"home through a linked folder",
       {{"MORVANE_LAUNCHER_HOME", dir.file("link/home")}},
       dir.file("real/home")},
      {"relative home", {{"MORVANE_LAUNCHER_HOME", "rel/home"}}, dir.file("work/rel/home")},
      {"relative XDG_DATA_HOME is ignored",
       {{"MORVANE_LAUNCHER_HOME", std::nullopt}, {"XDG_DATA_HOME", "data"}},
       dir.file("home/.local/share/Morvane")},
  };
  ASSERT_TRUE(os::makeDirs(dir.file("work")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto env = privateHome();
    for (const auto& [name, value] : c.env) env[name] = value;
    auto run = test::runProgram(downloaded, {}, env, 30s, dir.file("work"));
    EXPECT_EQ(run.exitCode, 0);
    // The installed copy's run fails against the closed port and logs it as its last word.
    EXPECT_TRUE(test::eventually(
        [&] {
          return log(c.root).find(launcher_messages::checkFailed().text) != std::string::npos;
        },
        30s))
        << log(c.root);
    const std::string launcher = c.root + "/MorvaneLauncher";
    EXPECT_TRUE(test::eventually([&] { return !os::inUse(launcher, ""); }, 30s));
    EXPECT_EQ(startLines(c.root), (std::vector<std::string>{startLine(false), startLine(false)}))
        << log(c.root);
    EXPECT_EQ(*os::readFile(launcher), stamped);
    EXPECT_FALSE(dir.exists("work/data")) << "nothing below the working folder";
    EXPECT_FALSE(dir.exists("work/rel/home/rel")) << "no second level";
  }
}

TEST_F(Startup, WithoutUsableSiteSettingsItWarnsAndStartsNothing) {
  const std::string bare = bareBuild();
  auto lengthField = [](uint64_t n) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
  };
  auto stampedWith = [&bare](std::string address) {
    auto file = AppendConfig(bare, LauncherConfig{std::move(address)});
    return file ? *file : std::string();
  };
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"no trailer", bare},
      {"a length beyond the file", bare + "{}" + lengthField(1ull << 40) + "MORVANE1"},
      {"JSON that cannot be read", bare + "{site" + lengthField(5) + "MORVANE1"},
      {"no site", stampedWith("")},
      {"a site in clear text off this machine", stampedWith("http://game.example")},
      {"a site ending in a slash", stampedWith("https://game.example/")},
      {"a site with a query", stampedWith("https://game.example?x=1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    place(downloaded, c.file);
    const auto run = start(downloaded, {"morvane://play"}, privateHome());
    EXPECT_EQ(run.err, noSite);
    EXPECT_EQ(log(), "") << "no start line";
    EXPECT_FALSE(os::statFile(installed())) << "nothing installed";
  }
}

TEST_F(Startup, WithoutAnyHomeItWarnsAndCreatesNothing) {
  auto env = privateHome();
  env["MORVANE_LAUNCHER_HOME"] = "";
  env["XDG_DATA_HOME"] = "";
  env["HOME"] = std::nullopt;
  const auto run = start(downloaded, {}, env);
  EXPECT_EQ(run.err, "MORVANE: HOME is not set\n");
  EXPECT_EQ(*os::listDir(dir.path()), std::vector<std::string>{"Загрузки"});
}

TEST_F(Startup, AHomeThatCannotBeMadeIsReportedAfterTheStartLine) {
  dir.write("blocker", "a file where the home's parent should be");
  auto env = privateHome();
  env["MORVANE_LAUNCHER_HOME"] = dir.file("blocker/home");
  const auto run = start(downloaded, {}, env);
  // The log could not be opened, so the start line went to standard error before the box.
  const std::regex expected(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" +
      std::regex_replace(startLine(false), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      "\nMORVANE: " + launcher_messages::installFailed("mkdir ").text +
      "[^\n]*: Not a directory\n");
  EXPECT_TRUE(std::regex_match(run.err, expected)) << run.err;
  EXPECT_FALSE(dir.exists("blocker/home"));
}

}  // namespace
}  // namespace morvane
