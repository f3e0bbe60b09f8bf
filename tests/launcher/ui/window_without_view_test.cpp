// A window without a view: it only stores states, and its Run waits for the launcher's
// done signal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "launcher/ui/window.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

// Without a view the window only stores states. Its Run returns once the launcher's done
// signal is closed, before Run or while it waits, and nothing else the window is asked to
// do (Set, push, Close) ends it sooner.
TEST(WindowWithoutView, RunReturnsOnlyOnceDoneIsClosed) {
  for (const bool closedFirst : {true, false}) {
    SCOPED_TRACE(closedFirst ? "closed before Run" : "closed while Run waits");
    window w(nullptr);
    EXPECT_FALSE(w.hasView());
    DoneSignal done;
    if (closedFirst) {
      done.close();
      done.close();  // a second close is harmless
    }
    std::atomic<bool> closedWhenRunReturned{false};
    std::thread runner([&] {
      w.Run(done);
      closedWhenRunReturned = done.closed();
    });
    State s;
    s.Title = "Проверяю обновления";
    s.Progress = -1;
    w.Set(s);
    w.push();
    w.Close();
    if (!closedFirst) done.close();
    runner.join();
    EXPECT_TRUE(closedWhenRunReturned.load());
  }
}

// No display to open: newWindow still gives a window, one without a view. Runs in a fresh
// process so that no earlier test has already opened the display.
TEST(WindowWithoutView, NewWindowWithoutADisplayHasNoView) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The window and its home are gone before the child leaves: _Exit runs no
        // destructor, and the home folder would stay behind in /tmp.
        const bool hasView = [] {
          test::TempDir home;
          auto w = newWindow(home.path(), [] {}, [] {});
          w->Set(State{});
          w->Close();
          return w->hasView();
        }();
        std::_Exit(hasView ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace morvane
