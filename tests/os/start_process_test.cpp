// Starting processes: the child gets exactly the arguments it was given, its own working
// folder, the null device for its standard streams and a session of its own, and leaves
// no zombie behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::RecordedRun;
using test::TempDir;

class StartProcess : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("MORVANE_RECORD_ARGS", record().c_str(), 1); }
  void TearDown() override { ::unsetenv("MORVANE_RECORD_ARGS"); }

  std::string record() const { return dir.file("record"); }
  std::optional<RecordedRun> waitForChild() const { return test::waitForRecord(record(), 10s); }

  TempDir dir;
};

// Children of this process that have ended but were never waited for.
int zombieChildren() {
  int zombies = 0;
  auto names = os::listDir("/proc");
  if (!names) return -1;
  const std::string self = std::to_string(::getpid());
  for (const auto& name : *names) {
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == self) ++zombies;
  }
  return zombies;
}

TEST_F(StartProcess, PassesEveryArgumentUnchangedAndInOrder) {
  const std::vector<std::string> args = {
      "morvane://play?server=eu 1&x=\"q\"",
      "",
      "with blank",
      "'single' \"double\" `tick` $HOME ${PATH} \\back\\slash",
      "*",
      "--flag=1",
      "line\nbreak\ttab",
      "Игрок №1",
      "%1 %u",
  };
  ASSERT_TRUE(os::startProcess(test::recordArgsProgram(), args, dir.path()));
  const auto run = waitForChild();
  ASSERT_TRUE(run);
  std::vector<std::string> expected = {test::recordArgsProgram()};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(run->argv, expected);
}

TEST_F(StartProcess, RunsInItsWorkingFolderWithNullStreamsInASessionOfItsOwn) {
  const std::string work = dir.file("work folder");
  ASSERT_TRUE(os::makeDirs(work));
  ASSERT_TRUE(os::startProcess(test::recordArgsProgram(), {}, work));
  const auto run = waitForChild();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->workDir, work);
  for (const auto& stream : run->streams) EXPECT_EQ(stream, "/dev/null");
  EXPECT_EQ(run->sessionId, run->pid);
  EXPECT_NE(run->sessionId, static_cast<long>(::getsid(0)));
}

TEST_F(StartProcess, ARelativeProgramIsFoundFromTheCallersFolder) {
  // The child changes folder before it runs; the program must still be the one the
  // caller named relative to its own folder.
  const std::string copy = dir.file("bin/record");
  ASSERT_TRUE(os::makeDirs(dir.file("bin")));
  ASSERT_TRUE(os::writeFile(copy, *os::readFile(test::recordArgsProgram()), 0755));
  const std::string work = dir.file("elsewhere");
  ASSERT_TRUE(os::makeDirs(work));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const auto started = os::startProcess("bin/record", {"x"}, work);
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(started) << started.error().message();
  const auto run = waitForChild();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->workDir, work);
  EXPECT_EQ(run->argv.back(), "x");
}

TEST_F(StartProcess, AChildThatEndsFirstLeavesNoZombie) {
  ASSERT_TRUE(os::startProcess(test::recordArgsProgram(), {}, dir.path()));
  const auto run = waitForChild();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->parentPid, static_cast<long>(::getpid()));
  // The child has written its record and ends right after; it must then be collected.
  EXPECT_TRUE(test::eventually(
      [&] {
        struct stat st{};
        return ::stat(("/proc/" + std::to_string(run->pid)).c_str(), &st) != 0;
      },
      10s))
      << "child " << run->pid << " still present";
  EXPECT_EQ(zombieChildren(), 0);
}

TEST_F(StartProcess, ReportsAProgramThatCannotStart) {
  const struct {
    std::string program;
    std::string workDir;
  } cases[] = {
      {dir.file("missing"), dir.path()},
      {test::recordArgsProgram(), dir.file("no such folder")},
      {dir.path(), dir.path()},  // a folder is no program
  };
  for (const auto& c : cases) {
    const auto started = os::startProcess(c.program, {}, c.workDir);
    ASSERT_FALSE(started) << c.program << " in " << c.workDir;
    EXPECT_NE(started.error().message().find(c.program), std::string::npos)
        << started.error().message();
  }
  EXPECT_FALSE(dir.exists("record"));
}

}  // namespace
}  // namespace morvane
