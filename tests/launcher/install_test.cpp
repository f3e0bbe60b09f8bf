// Self-installation in a temporary home: the copy, the previous build kept aside, the
// protocol registration and the restart with the same arguments.
#include "launcher/install.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_file.hpp"
#include "os/os.hpp"
#include "tests/support/file_attributes.hpp"
#include "tests/support/file_links.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The launcher's file name on this platform.
std::string launcherName() { return "MorvaneLauncher" + std::string(os::executableSuffix()); }

std::string currentFolder() {
  const auto text = std::filesystem::current_path().u8string();
  return std::string(text.begin(), text.end());
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // A private home: the user's own link registration is never touched.
    env.set("MORVANE_LAUNCHER_HOME", home());
    env.set("XDG_DATA_HOME", dir.file("data"));
    p = pathsUnder(home());
    downloaded = dir.write("Загрузки/MorvaneLauncher", running);
  }

  std::string home() const { return dir.file("дом игрока/Morvane home"); }

  TempDir dir;
  test::ScopedEnv env;
  paths p;
  const std::string running = "the running launcher with its trailer";
  std::string downloaded;
};

TEST_F(Install, FirstStartCreatesTheHomeAndCopiesItself) {
  const auto outcome = install(p, downloaded, running);
  ASSERT_TRUE(outcome.status) << outcome.status.error().message();
  EXPECT_TRUE(outcome.restart);
  EXPECT_EQ(*os::readFile(p.Launcher), running);
  // Windows runs a file by its name, which the paths give; Linux by its mode.
  if (const auto mode = test::permissionBits(p.Launcher)) {
    EXPECT_EQ(*mode & 0100, 0100u) << "the installed copy must be executable";
  }
  EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
  EXPECT_FALSE(os::statFile(p.Launcher + ".old"));
}

TEST_F(Install, ReinstallKeepsThePreviousBuildAsOld) {
  ASSERT_TRUE(os::makeDirs(p.Root));
  ASSERT_TRUE(os::writeFile(p.Launcher, "previous build", 0755));
  ASSERT_TRUE(os::writeFile(p.Launcher + ".old", "older build", 0755));
  const auto outcome = install(p, downloaded, running);
  ASSERT_TRUE(outcome.status) << outcome.status.error().message();
  EXPECT_TRUE(outcome.restart);
  EXPECT_EQ(*os::readFile(p.Launcher), running);
  EXPECT_EQ(*os::readFile(p.Launcher + ".old"), "previous build");
  EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
}

TEST_F(Install, FromTheInstalledPathNothingIsCopied) {
  ASSERT_TRUE(os::makeDirs(p.Root));
  ASSERT_TRUE(os::writeFile(p.Launcher, running, 0755));
  const auto before = os::statFile(p.Launcher);
  // Another spelling of the same path still is the installed copy.
  const auto outcome = install(p, home() + "//./" + launcherName(), running);
  ASSERT_TRUE(outcome.status) << outcome.status.error().message();
  EXPECT_FALSE(outcome.restart);
  EXPECT_EQ(os::statFile(p.Launcher)->modTime, before->modTime);
  EXPECT_FALSE(os::statFile(p.Launcher + ".new"));
  EXPECT_FALSE(os::statFile(p.Launcher + ".old"));
}

TEST_F(Install, APrivateHomeLeavesTheLinkRegistrationAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "the registration is the registry's on Windows; the Windows registry tests "
                  "check that a private home writes none";
#endif
  ASSERT_TRUE(install(p, downloaded, running).status);
  EXPECT_FALSE(dir.exists("data"));
  EXPECT_TRUE(registerProtocol(p.Launcher));
  EXPECT_FALSE(dir.exists("data"));
}

TEST_F(Install, AHomeThatCannotBeMadeEndsBeforeAnyFile) {
  dir.write("blocker", "a file where the home's parent should be");
  p = pathsUnder(dir.file("blocker/Morvane"));
  const auto outcome = install(p, downloaded, running);
  ASSERT_FALSE(outcome.status);
  EXPECT_FALSE(outcome.restart);
  EXPECT_TRUE(is(outcome.status.error(), std::errc::not_a_directory))
      << outcome.status.error().message();
}

TEST_F(Install, ARegistrationFailureAfterTheCopyReturnsBothFlagAndError) {
#ifdef _WIN32
  GTEST_SKIP() << "the registration is the registry's on Windows, whose writes cannot be made "
                  "to fail from here";
#endif
  env.set("MORVANE_LAUNCHER_HOME", "");
  dir.write("blocker", "a file where the data folder should be");
  env.set("XDG_DATA_HOME", dir.file("blocker/data"));
  const auto outcome = install(p, downloaded, running);
  ASSERT_FALSE(outcome.status);
  EXPECT_TRUE(outcome.restart);
  EXPECT_EQ(*os::readFile(p.Launcher), running);
}

// A kill or a power cut can come between any two steps of a launcher swap: at every
// moment the installed path must hold a whole build. A reader opens it over and over
// while the launcher is replaced again and again.
TEST(ReplaceLauncher, TheInstalledPathNeverMissesAWholeBuild) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses to replace a file that another handle has open, so a "
                  "reader forces the swap to move the old build aside first";
#endif
  TempDir dir;
  const std::string launcher = dir.file(launcherName());
  const std::string builds[] = {std::string(200'000, 'a'), std::string(300'000, 'b')};
  ASSERT_TRUE(replaceLauncher(launcher, builds[0]));
  std::atomic<int> missing{0}, partial{0}, reads{0};
  std::jthread reader([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto bytes = os::readFile(launcher);
      ++reads;
      if (!bytes) {
        ++missing;
      } else if (*bytes != builds[0] && *bytes != builds[1]) {
        ++partial;
      }
    }
  });
  for (int i = 1; i <= 300; ++i) {
    const auto replaced = replaceLauncher(launcher, builds[i % 2]);
    ASSERT_TRUE(replaced) << "swap " << i << ": " << replaced.error().message();
  }
  // At least one read per swap would be luck; the reader only has to overlap some.
  ASSERT_TRUE(test::eventually([&] { return reads.load() > 50; }, 30s));
  reader.request_stop();
  reader.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(partial.load(), 0);
  EXPECT_EQ(*os::readFile(launcher + ".old"), builds[1]) << "the replaced build stays as .old";
}

// Installation and self-update both go through the ".new" file. One left by an interrupted
// run, of any length or mode, is replaced whole: the installed launcher gets the new bytes
// and a mode that runs, and no ".new" stays behind.
TEST(ReplaceLauncher, ALeftoverNewFileIsReplacedWhole) {
  const std::string build = "the build being installed";
  const struct {
    const char* what;
    std::string leftover;
    int mode;
    std::optional<std::string> installed;  // the build in place before, if any
  } cases[] = {
      {"first install over a longer private leftover",
       "half of a much longer build from a failed start", 0600, std::nullopt},
      {"update over a longer private leftover", "a much longer leftover of an earlier try", 0600,
       "previous build"},
      {"update over a shorter leftover", "short", 0644, "previous build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string launcher = dir.file(launcherName());
    if (c.installed) {
      ASSERT_TRUE(os::writeFile(launcher, *c.installed, 0755));
    }
    ASSERT_TRUE(os::writeFile(launcher + ".new", c.leftover, c.mode));

    const auto replaced = replaceLauncher(launcher, build);

    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(*os::readFile(launcher), build);
    if (const auto mode = test::permissionBits(launcher)) {
      EXPECT_EQ(*mode & 0111, 0111u) << "no mode of the leftover carried over";
    }
    EXPECT_FALSE(os::statFile(launcher + ".new"));
    if (c.installed) {
      EXPECT_EQ(*os::readFile(launcher + ".old"), *c.installed);
    }
  }
}

// Without a reader holding it open, the name is never missing on Windows either: a kill
// between two steps of a swap still leaves a launcher that starts.
TEST(ReplaceLauncher, TheInstalledNameIsNeverMissing) {
  TempDir dir;
  const std::string name = launcherName();
  ASSERT_TRUE(replaceLauncher(dir.file(name), "first build"));
  std::atomic<int> missing{0}, looks{0};
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (!dir.exists(name)) ++missing;
      ++looks;
    }
  });
  for (int i = 1; i <= 300; ++i) {
    const auto replaced = replaceLauncher(dir.file(name), "build " + std::to_string(i));
    ASSERT_TRUE(replaced) << "swap " << i << ": " << replaced.error().message();
  }
  ASSERT_TRUE(test::eventually([&] { return looks.load() > 50; }, 30s));
  watcher.request_stop();
  watcher.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(dir.read(name), "build 300");
  EXPECT_EQ(dir.read(name + ".old"), "build 299") << "the replaced build stays as .old";
}

struct SamePathCase {
  std::string a;
  std::string b;
  bool same;
};

TEST(SamePath, ComparesTheCleanedAbsoluteText) {
  const std::string here = currentFolder();
#ifdef _WIN32
  const SamePathCase cases[] = {
      {"C:\\a\\b\\L.exe", "C:\\a\\b\\L.exe", true},
      {"C:\\a\\b\\L.exe", "C:\\a\\b\\L.exe\\", true},
      {"C:\\a\\\\b\\.\\c\\..\\L.exe", "C:\\a\\b\\L.exe", true},
      {"C:/a/b/L.exe", "C:\\a\\b\\L.exe", true},
      {"L.exe", here + "\\L.exe", true},
      {".\\x\\..\\L.exe", here + "\\L.exe", true},
      {"C:\\a\\b\\L.exe", "c:\\A\\b\\l.EXE", true},  // Windows names ignore letter case
      {"C:\\a\\b\\L.exe", "C:\\a\\b\\L.exe.new", false},
      {"", here, true},
  };
#else
  const SamePathCase cases[] = {
      {"/a/b/L", "/a/b/L", true},
      {"/a/b/L", "/a/b/L/", true},
      {"/a//b/./c/../L", "/a/b/L", true},
      {"L", here + "/L", true},
      {"./x/../L", here + "/L", true},
      {"/a/b/L", "/a/b/l", false},  // Linux names are case-sensitive
      {"/a/b/L", "/a/b/L.new", false},
      {"", here, true},
  };
#endif
  for (const auto& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// The running executable comes resolved from the kernel, while the installed path may run
// through a linked folder: the same file must count as the same however it is reached.
TEST(SamePath, FollowsLinksToTheSameFile) {
  TempDir dir;
  const std::string target = dir.write("real/home/L", "x");
  dir.write("real/home/copy of L", "x");
  const bool linked = test::makeSymlink(target, dir.file("file link")) &&
                      test::makeSymlink(dir.file("real"), dir.file("link"));
#ifdef _WIN32
  if (!linked) GTEST_SKIP() << "no symbolic links here (Wine 8 makes none)";
#endif
  ASSERT_TRUE(linked);
  std::vector<SamePathCase> cases = {
      {dir.file("file link"), target, true},
      {dir.file("link/home/L"), target, true},
      {dir.file("link/home/../home/L"), target, true},
      {dir.file("link/home/copy of L"), target, false},  // same bytes, another file
  };
#ifndef _WIN32
  // Files that do not exist yet compare by their resolved folders on Linux (Windows
  // compares such paths as text).
  cases.insert(cases.end(),
               {
                   {dir.file("link/home/L.new"), dir.file("real/home/L.new"), true},
                   {dir.file("link/home/missing/x"), dir.file("real/home/missing/x"), true},
                   {dir.file("link/home/L.new"), dir.file("real/home/L.old"), false},
               });
#endif
  for (const auto& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(SamePath, AnotherNameOfTheFileIsTheSameFile) {
  TempDir dir;
  const std::string target = dir.write("home/L", "x");
  const std::string copy = dir.write("home/copy of L", "x");
  ASSERT_TRUE(test::makeHardLink(target, dir.file("second name of L")));
  EXPECT_TRUE(samePath(dir.file("second name of L"), target));
  EXPECT_FALSE(samePath(copy, target)) << "same bytes, another file";
}

TEST(Relaunch, StartsTheProgramWithTheArgumentsUnchangedInItsFolder) {
  TempDir dir;
  const std::string folder = dir.file("дом игрока/Morvane home");
  const std::string program = os::joinPath(folder, launcherName());
  ASSERT_TRUE(os::makeDirs(folder));
  ASSERT_TRUE(os::writeFile(program, *os::readFile(test::recordArgsProgram()), 0755));
  test::ScopedEnv env;
  env.set("MORVANE_RECORD_ARGS", dir.file("record"));

  const std::vector<std::string> args = {"--first", "morvane://play?server=eu 1&n=\"x\"", "",
                                         "MORVANE://SECOND", "last arg"};
  ASSERT_TRUE(relaunch(program, args));
  const auto run = test::waitForRecord(dir.file("record"), 10s);
  ASSERT_TRUE(run);
  std::vector<std::string> expected = {program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(run->argv, expected);
  EXPECT_EQ(run->workDir, folder);
}

TEST(Relaunch, ReportsAProgramThatCannotStart) {
  TempDir dir;
  const auto started = relaunch(dir.file(launcherName()), {"morvane://x"});
  ASSERT_FALSE(started);
  EXPECT_TRUE(is(started.error(), std::errc::no_such_file_or_directory))
      << started.error().message();
}

}  // namespace
}  // namespace morvane
