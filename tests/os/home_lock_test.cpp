// The home's lock: one holder at a time across processes, let go when the holder ends
// however it ends, and never kept by a process the holder started.
#include "os/home_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>

#include "os/os.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::os {
namespace {

using namespace std::chrono_literals;

// What another process finds when it tries the lock: 0 taken, 1 busy, 2 another error.
int tryInAnotherProcess(const std::string& path) {
  return test::inChild([&] {
           auto lock = HomeLock::take(path);
           if (lock) return 0;
           return is(lock.error(), errc::home_busy) ? 1 : 2;
         })
      .exitCode;
}

TEST(HomeLockTest, OneHolderAtATimeUntilItLetsGo) {
  test::TempDir dir;
  const std::string path = dir.file("launcher.lock");
  auto held = HomeLock::take(path);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_TRUE(held->held());
  EXPECT_EQ(tryInAnotherProcess(path), 1);
  // A second open in the same process is another holder as well.
  auto again = HomeLock::take(path);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), errc::home_busy)) << again.error().message();

  held->release();
  EXPECT_FALSE(held->held());
  EXPECT_EQ(tryInAnotherProcess(path), 0);
}

TEST(HomeLockTest, AHolderThatIsKilledLetsTheHomeGo) {
  test::TempDir dir;
  const std::string path = dir.file("launcher.lock");
  const auto killed = test::inChild([&] {
    auto lock = HomeLock::take(path);
    if (!lock) return 2;
    ::raise(SIGKILL);
    return 3;
  });
  EXPECT_EQ(killed.exitCode, -1) << "the holder was to die of the signal";
  auto lock = HomeLock::take(path);
  EXPECT_TRUE(lock) << lock.error().message();
}

TEST(HomeLockTest, AProcessTheHolderStartedDoesNotKeepIt) {
  test::TempDir dir;
  const std::string path = dir.file("launcher.lock");
  const std::string record = dir.file("started");
  test::ScopedEnv env;
  env.set("MORVANE_RECORD_ARGS", record).set("MORVANE_RECORD_ARGS_LINGER_MS", "60000");
  auto held = HomeLock::take(path);
  ASSERT_TRUE(held);
  ASSERT_TRUE(startProcess(test::recordArgsProgram(), {}, dir.path()));
  const auto started = test::waitForRecord(record, 30s);
  ASSERT_TRUE(started) << "the started program did not come up";

  held->release();
  EXPECT_EQ(tryInAnotherProcess(path), 0) << "the started program holds the lock";
  ::kill(static_cast<pid_t>(started->pid), SIGKILL);
}

TEST(HomeLockTest, AFolderThatCannotHoldTheFileIsAnErrorOfItsOwn) {
  test::TempDir dir;
  auto lock = HomeLock::take(dir.file("missing/launcher.lock"));
  ASSERT_FALSE(lock);
  EXPECT_FALSE(is(lock.error(), errc::home_busy));
  EXPECT_TRUE(is(lock.error(), std::errc::no_such_file_or_directory)) << lock.error().message();
}

}  // namespace
}  // namespace morvane::os
