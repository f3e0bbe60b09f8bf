// A window without a view: it only stores states, and its Run waits for the launcher's
// done signal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "launcher/ui/window.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST(WindowWithoutView, SetPushAndCloseDoNothing) {
  window w(nullptr);
  EXPECT_FALSE(w.hasView());
  State s;
  s.Title = "Проверяю обновления";
  s.Progress = -1;
  w.Set(s);
  w.push();
  w.Close();
  // Close had no effect: Run still waits for done.
  DoneSignal done;
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    w.Run(done);
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  done.close();
  runner.join();
  EXPECT_TRUE(returned.load());
}

TEST(WindowWithoutView, RunReturnsWhenDoneWasClosedBeforehand) {
  window w(nullptr);
  DoneSignal done;
  done.close();
  done.close();  // a second close is harmless
  w.Run(done);
  EXPECT_TRUE(done.closed());
}

TEST(WindowWithoutView, RunReturnsOnceDoneIsClosedLater) {
  window w(nullptr);
  DoneSignal done;
  auto start = std::chrono::steady_clock::now();
  std::thread closer([&] {
    std::this_thread::sleep_for(150ms);
    done.close();
  });
  w.Run(done);
  EXPECT_TRUE(done.closed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  closer.join();
}

// No display to open: newWindow still gives a window, one without a view. Runs in a fresh
// process so that no earlier test has already opened the display.
TEST(WindowWithoutView, NewWindowWithoutADisplayHasNoView) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        test::TempDir home;
        auto w = newWindow(
            home.path(), [] {}, [] {});
        w->Set(State{});
        w->Close();
        std::_Exit(w->hasView() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace morvane
