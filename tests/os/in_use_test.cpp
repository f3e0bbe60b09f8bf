// Whether the game runs: only a process that executes the very file counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "os/os.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

TEST(InUse, TrueOnlyWhileAProcessRunsThatVeryFile) {
  TempDir dir;
  const std::string game = dir.file("game");
  const std::string copy = dir.file("copy of game");
  const auto program = os::readFile(test::recordArgsProgram());
  ASSERT_TRUE(program);
  ASSERT_TRUE(os::writeFile(game, *program, 0755));
  ASSERT_TRUE(os::writeFile(copy, *program, 0755));
  EXPECT_FALSE(os::inUse(game));

  ::setenv("MORVANE_RECORD_ARGS", dir.file("record").c_str(), 1);
  ::setenv("MORVANE_RECORD_ARGS_LINGER_MS", "1500", 1);
  const auto started = os::startProcess(game, {}, dir.path());
  ::unsetenv("MORVANE_RECORD_ARGS_LINGER_MS");
  ::unsetenv("MORVANE_RECORD_ARGS");
  ASSERT_TRUE(started);
  ASSERT_TRUE(test::waitForRecord(dir.file("record"), 10s));

  EXPECT_TRUE(os::inUse(game));
  EXPECT_TRUE(os::inUse(dir.path() + "/./game")) << "another spelling of the same file";
  EXPECT_FALSE(os::inUse(copy)) << "same bytes, another file";
  EXPECT_FALSE(os::inUse(game + std::string(1, '\0') + "x")) << "a NUL cuts no path short";
  EXPECT_TRUE(test::eventually([&] { return !os::inUse(game); }, 20s)) << "after it ended";
}

TEST(InUse, FalseForWhatNoProcessCanRun) {
  TempDir dir;
  const std::string cases[] = {
      dir.file("missing"),
      dir.file("missing folder/game"),
      dir.path(),
      "",
  };
  for (const auto& path : cases) EXPECT_FALSE(os::inUse(path)) << path;
}

}  // namespace
}  // namespace morvane
