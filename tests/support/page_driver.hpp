// Drives a real status window from the tests: the main thread runs the window's loop, as
// the launcher's does, while a test body on a task of its own sets states, presses buttons
// and reads the page back through the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/ui/window.hpp"
#include "os/os.hpp"

namespace morvane::test {

using namespace std::chrono_literals;

// Window tests open a real window; scripts/test starts Xvfb when there is no display.
inline void requireDisplay() {
  ASSERT_FALSE(os::getEnv("DISPLAY").empty() && os::getEnv("WAYLAND_DISPLAY").empty())
      << "the window tests need a display (scripts/test starts Xvfb)";
}

class PageDriver {
 public:
  // `view`: the status view of a window, or a bare web view; it outlives the driver.
  template <class View>
  PageDriver(View& view, std::shared_future<void> ended)
      : dispatch_([&view](std::function<void()> fn) { view.dispatch(std::move(fn)); }),
        evaluate_([&view](const std::string& script, Done done) {
          view.evaluateForTest(script, std::move(done));
        }),
        snapshot_([&view](Done done) { view.snapshotForTest(std::move(done)); }),
        ended_(std::move(ended)) {}

  // Whether the window's Run returned within `timeout`.
  bool endedWithin(std::chrono::milliseconds timeout) const {
    return ended_.wait_for(timeout) == std::future_status::ready;
  }

  // The value of `script` in the page (text as it is, other values as JSON), or the
  // page's exception. Waits through the UI thread, at most 10 s.
  Result<std::string> eval(const std::string& script) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    // By copy: a page that answers after the wait has given up finds what it needs.
    dispatch_([evaluate = evaluate_, script, promise] {
      evaluate(script,
               [promise](Result<std::string> result) { promise->set_value(std::move(result)); });
    });
    if (future.wait_for(10s) != std::future_status::ready) {
      return fail(makeError(errc::canceled, "no answer from the page to: " + script));
    }
    return future.get();
  }

  // eval's text, or the error's message marked as such, for comparisons in expectations.
  std::string text(const std::string& script) {
    Result<std::string> result = eval(script);
    return result ? *result : "error: " + result.error().message();
  }

  // Asks until `script` gives `expected` (at most 10 s) and returns the last answer, so a
  // failed expectation shows what the page had instead.
  std::string waitFor(const std::string& script, const std::string& expected) {
    std::string last;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      last = text(script);
      if (last == expected) break;
    }
    return last;
  }

  // A PNG of the page as the window shows it.
  Result<std::string> snapshot() {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    dispatch_([snapshot = snapshot_, promise] {
      snapshot([promise](Result<std::string> png) { promise->set_value(std::move(png)); });
    });
    if (future.wait_for(10s) != std::future_status::ready) {
      return fail(makeError(errc::canceled, "no snapshot"));
    }
    return future.get();
  }

 private:
  using Done = std::function<void(Result<std::string>)>;
  std::function<void(std::function<void()>)> dispatch_;
  std::function<void(const std::string&, Done)> evaluate_;
  std::function<void(Done)> snapshot_;
  std::shared_future<void> ended_;
};

// Runs `body` on a task of its own while this thread runs the window, then closes the
// window (a no-op when the body already ended it) and returns once Run has returned.
inline void driveWindow(window& w, const std::function<void(PageDriver&)>& body) {
  ASSERT_TRUE(w.hasView()) << "no web view could be created";
  std::promise<void> ended;
  PageDriver page(*w.statusView(), ended.get_future().share());
  DoneSignal done;
  std::thread driver([&] {
    body(page);
    w.Close();
  });
  w.Run(done);
  ended.set_value();
  driver.join();
}

// Saves a PNG where anyone can look at the page as a player sees it.
inline void saveArtifact(const std::string& name, const std::string& png) {
  const std::string dir = os::joinPath(MORVANE_BUILD_DIR, "test-artifacts");
  ASSERT_TRUE(os::makeDirs(dir));
  ASSERT_TRUE(os::writeFile(os::joinPath(dir, name), png, 0644));
}

// Script that reads an element's state, for waitFor and expectations.
inline std::string byId(const std::string& id, const std::string& expression) {
  return "(function(e){return " + expression + "})(document.getElementById('" + id + "'))";
}

// The texts of the buttons a player can see, in page order, joined by "|".
inline const std::string visibleButtons =
    "Array.from(document.querySelectorAll('.actions button'))"
    ".filter(function(b){return getComputedStyle(b).display!='none'})"
    ".map(function(b){return b.textContent}).join('|')";

// The fill's drawn width as a share of the track's inner width, two decimals.
inline const std::string fillShare =
    "(function(){var f=document.getElementById('fill'),b=document.getElementById('bar');"
    "return String(Math.round(f.getBoundingClientRect().width/b.clientWidth*100)/100)})()";

// The waiting stripe's sweep: the fill's one animation that repeats without end (a
// change of width is a transition of its own, which ends).
inline const std::string stripeSweep =
    "document.getElementById('fill').getAnimations().filter(function(a){"
    "return a.effect.getTiming().iterations===Infinity})[0]";

// Whether the stripe sweeps by itself: its sweep's play state, "none" without one.
inline const std::string stripePlayState =
    "(function(a){return a?a.playState:'none'})(" + stripeSweep + ")";

// Where the waiting stripe's left edge is drawn, as a share of the track's inner width
// (two decimals), at each of `moments` milliseconds into its sweep, joined by spaces;
// "still" when nothing sweeps. The test sets the moments: Xvfb draws frames when it can.
inline std::string stripeEdgesAt(const std::vector<int>& moments) {
  std::string list;
  for (int moment : moments) list += (list.empty() ? "" : ",") + std::to_string(moment);
  return "(function(a,ts){if(!a)return 'still';"
         "var f=document.getElementById('fill'),b=document.getElementById('bar');"
         "return ts.map(function(t){a.currentTime=t;"
         "var share=(f.getBoundingClientRect().left-b.getBoundingClientRect().left-b.clientLeft)"
         "/b.clientWidth;return String(Math.round(share*100)/100)}).join(' ')})(" +
         stripeSweep + ",[" + list + "])";
}

}  // namespace morvane::test
