// The status window in the real engine: states reach the page, the page looks as each
// state asks, and its buttons reach the launcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "launcher/ui/status_texts.hpp"
#include "launcher/ui/window.hpp"
#include "os/os.hpp"
#include "tests/launcher/ui/four_looks.hpp"
#include "tests/launcher/ui/look.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::byId;
using test::driveWindow;
using test::PageDriver;
using test::stateOf;
using test::visibleButtons;

const std::string titleText = byId("title", "e.textContent");

class StatusWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::requireDisplay()); }

  std::unique_ptr<window> open(
      std::function<void()> retry = [] {}, std::function<void()> openSite = [] {}) {
    return newWindow(home.path(), std::move(retry), std::move(openSite));
  }

  // Sets `state` and waits until the page shows its title.
  static void show(window& w, PageDriver& page, const State& state) {
    w.Set(state);
    ASSERT_EQ(page.waitFor(titleText, state.Title), state.Title);
  }

  test::TempDir home;
};

TEST_F(StatusWindow, StatesSetBeforeRunReachThePageOnceItIsReady) {
  auto w = open();
  w->Set(stateOf("Проверяю обновления", -1));
  State latest = stateOf("Проверяю файлы игры", 0.25);
  latest.Detail = "3 из 12";
  latest.Version = "2.0.1";
  w->Set(latest);

  driveWindow(*w, [&](PageDriver& page) {
    EXPECT_EQ(page.waitFor(titleText, latest.Title), latest.Title);
    EXPECT_EQ(page.text(byId("detail", "e.textContent")), "3 из 12");
    EXPECT_EQ(page.text(byId("version", "e.textContent")), "версия 2.0.1");
    EXPECT_EQ(page.waitFor(test::fillShare, "0.25"), "0.25");
  });
  EXPECT_TRUE(os::statFile(os::joinPath(home.path(), "WebView")).has_value())
      << "the engine's data belongs in Root/WebView";
}

TEST_F(StatusWindow, MarkupQuotesAndLineBreaksArriveAsOneCallAndShowAsText) {
  auto w = open();
  w->Set(stateOf("первое", -1));
  State tricky = stateOf("<b>жирный</b> \"кавычки\" \\ & конец\nстроки\u2028разделитель", 0.5);
  tricky.Detail = "</script><script>window.injected=1</script>'";
  tricky.Version = "<i>1</i>";

  driveWindow(*w, [&](PageDriver& page) {
    ASSERT_EQ(page.waitFor(titleText, "первое"), "первое");
    ASSERT_EQ(page.text("var o=window.setState;window.calls=0;"
                        "window.setState=function(s){calls++;o(s)};'counting'"),
              "counting");
    w->Set(tricky);
    EXPECT_EQ(page.waitFor(titleText, tricky.Title), tricky.Title);
    EXPECT_EQ(page.text("String(calls)"), "1");
    EXPECT_EQ(page.text(byId("title", "String(e.children.length)")), "0");
    EXPECT_EQ(page.text(byId("detail", "e.textContent")), tricky.Detail);
    EXPECT_EQ(page.text("String(window.injected)"), "undefined");
    EXPECT_EQ(page.text(byId("version", "e.textContent")), "версия <i>1</i>");
  });
}

TEST_F(StatusWindow, ProgressDrawsStripeEmptyTrackHalfAndFull) {
  struct Case {
    double progress;
    const char* fillShare;  // of the track's inner width, two decimals
    bool waiting;
  };
  const Case cases[] = {
      {-1, "0.3", true}, {0, "0", false}, {0.5, "0.5", false}, {1.5, "1", false}, {1, "1", false}};

  auto w = open();
  driveWindow(*w, [&](PageDriver& page) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.progress);
      const State s = stateOf("progress " + std::to_string(c.progress), c.progress);
      // The native window draws from the shared description; it must say what the page does.
      EXPECT_EQ(barWaiting(s), c.waiting);
      ASSERT_NO_FATAL_FAILURE(show(*w, page, s));
      EXPECT_EQ(page.waitFor(test::fillShare, c.fillShare), c.fillShare);
      if (c.waiting) {
        // The stripe sweeps by itself, again and again: from just off the track's left end
        // across to its right end in 1.2 s, slowest at both ends (the picture of the
        // waiting look holds it at 300 ms), then from the start again.
        EXPECT_EQ(page.text(test::stripePlayState), "running");
        EXPECT_EQ(page.text(test::stripeEdgesAt({0, 600, 1199, 6000})), "-0.3 0.35 1 -0.3");
      } else {
        EXPECT_EQ(page.text(test::stripeEdgesAt({0})), "still");
      }
    }
  });
}

TEST_F(StatusWindow, FailureLookHidesTheBarAndOffersRetryOnlyWhenAllowed) {
  struct Case {
    const char* name;
    bool error;
    bool canRetry;
    const char* buttons;
    bool barShown;
  };
  const Case cases[] = {
      {"failure with retry", true, true, "Повторить|Открыть сайт|Закрыть", false},
      {"failure without retry", true, false, "Открыть сайт|Закрыть", false},
      {"back to work", false, false, "Открыть сайт|Закрыть", true},
      {"retry offered without failure", false, true, "Повторить|Открыть сайт|Закрыть", true},
  };
  const std::string titleColour = byId("title", "getComputedStyle(e).color");
  const std::string barShown = byId("bar", "String(e.getBoundingClientRect().height>0)");
  auto w = open();
  driveWindow(*w, [&](PageDriver& page) {
    // The failure's own colour is its picture's; here only that the title takes another
    // colour than at work, and takes the working one back.
    ASSERT_NO_FATAL_FAILURE(show(*w, page, stateOf("at work", 0.5)));
    const std::string working = page.text(titleColour);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      State s = stateOf(c.name, 0.5);
      s.Error = c.error;
      s.CanRetry = c.canRetry;
      std::string described;
      for (const StatusButtonText& button : statusButtons) {
        if (!buttonShown(button.which, s)) continue;
        described += (described.empty() ? "" : "|") + std::string(button.label);
      }
      EXPECT_EQ(described, c.buttons) << "the shared description";
      EXPECT_EQ(morvane::barShown(s), c.barShown) << "the shared description";
      ASSERT_NO_FATAL_FAILURE(show(*w, page, s));
      EXPECT_EQ(page.text(visibleButtons), c.buttons);
      EXPECT_EQ(page.text(barShown), c.barShown ? "true" : "false");
      if (c.error) {
        EXPECT_NE(page.text(titleColour), working);
      } else {
        EXPECT_EQ(page.text(titleColour), working);
      }
    }
  });
}

TEST_F(StatusWindow, VersionShowsOnlyWhenGiven) {
  auto w = open();
  driveWindow(*w, [&](PageDriver& page) {
    State s = stateOf("с версией", 1);
    s.Version = "1.4.2";
    ASSERT_NO_FATAL_FAILURE(show(*w, page, s));
    EXPECT_EQ(page.text(byId("version", "e.textContent")), "версия 1.4.2");
    EXPECT_EQ(versionLine(s), "версия 1.4.2") << "the shared description";
    const State without = stateOf("без версии", 1);
    ASSERT_NO_FATAL_FAILURE(show(*w, page, without));
    EXPECT_EQ(page.text(byId("version", "e.textContent")), "");
    EXPECT_EQ(versionLine(without), "") << "the shared description";
  });
}

TEST_F(StatusWindow, RetryAndOpenSiteRunOnTasksOfTheirOwnAndQuitEndsTheLoop) {
  const auto uiThread = std::this_thread::get_id();
  std::promise<std::thread::id> retried, opened;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> retries{0}, opens{0};
  auto w = open(
      [&] {
        if (retries++ == 0) retried.set_value(std::this_thread::get_id());
        released.wait();
      },
      [&] {
        if (opens++ == 0) opened.set_value(std::this_thread::get_id());
      });
  State failed = stateOf("Не удалось проверить обновления", -1);
  failed.Error = true;
  failed.CanRetry = true;
  w->Set(failed);

  bool quitEnded = false;
  driveWindow(*w, [&](PageDriver& page) {
    ASSERT_EQ(page.waitFor(titleText, failed.Title), failed.Title);

    page.text(byId("retry", "e.click(),'clicked'"));
    auto retryFuture = retried.get_future();
    ASSERT_EQ(retryFuture.wait_for(5s), std::future_status::ready) << "retry never called";
    EXPECT_NE(retryFuture.get(), uiThread);
    // The retry function is still blocked, yet the page answers: the UI thread is free.
    EXPECT_EQ(page.text("'responsive'"), "responsive");
    release.set_value();

    page.text(byId("site", "e.click(),'clicked'"));
    auto openFuture = opened.get_future();
    ASSERT_EQ(openFuture.wait_for(5s), std::future_status::ready) << "openSite never called";
    EXPECT_NE(openFuture.get(), uiThread);

    page.text("document.querySelector('.actions button:last-child').click(),'clicked'");
    quitEnded = page.endedWithin(5s);
  });
  EXPECT_TRUE(quitEnded) << "Закрыть did not end the loop";
  EXPECT_EQ(retries.load(), 1);
  EXPECT_EQ(opens.load(), 1);
}

TEST_F(StatusWindow, CloseFromAnyTaskComesAfterThePushesQueuedBeforeIt) {
  auto w = open();
  w->Set(stateOf("начало", -1));
  driveWindow(*w, [&](PageDriver& page) {
    ASSERT_EQ(page.waitFor(titleText, "начало"), "начало");
    // Recorded in the page itself, then read back by the test before the window ends.
    ASSERT_EQ(page.text("var o=window.setState;window.seen=[];"
                        "window.setState=function(s){seen.push(s.title);o(s)};'ok'"),
              "ok");
    for (int i = 0; i < 20; ++i) w->Set(stateOf("шаг " + std::to_string(i), i / 20.0));
    EXPECT_EQ(page.waitFor("seen.length==20?seen.join(','):''",
                           "шаг 0,шаг 1,шаг 2,шаг 3,шаг 4,шаг 5,шаг 6,шаг 7,шаг 8,шаг 9,"
                           "шаг 10,шаг 11,шаг 12,шаг 13,шаг 14,шаг 15,шаг 16,шаг 17,"
                           "шаг 18,шаг 19"),
              "шаг 0,шаг 1,шаг 2,шаг 3,шаг 4,шаг 5,шаг 6,шаг 7,шаг 8,шаг 9,"
              "шаг 10,шаг 11,шаг 12,шаг 13,шаг 14,шаг 15,шаг 16,шаг 17,шаг 18,шаг 19");
    w->Close();
    EXPECT_TRUE(page.endedWithin(5s));
    // Queued after the end: never run, no error.
    w->Set(stateOf("после конца", 1));
    w->Close();
  });
}

// Pictures of the four looks a player meets, each held against its reference picture and
// saved for people to look at.
TEST_F(StatusWindow, EachLookMatchesItsPicture) {
  const std::string settled =
      "(function(){var moving=false;document.getAnimations().forEach(function(a){"
      "if(a.effect.getTiming().iterations===Infinity){a.pause();a.currentTime=300;}"
      "else if(a.playState==='running'){moving=true;}});"
      "return moving?'moving':'settled'})()";
  auto w = open();
  driveWindow(*w, [&](PageDriver& page) {
    for (const auto& [name, state] : test::fourLooks()) {
      const std::string file = "status-" + name + ".png";
      SCOPED_TRACE(file);
      ASSERT_NO_FATAL_FAILURE(show(*w, page, state));
      // The picture once the fill's move has ended, with the stripe held at one moment
      // of its sweep.
      EXPECT_EQ(page.waitFor(settled, "settled"), "settled");
      Result<std::string> png = page.snapshot();
      ASSERT_TRUE(png) << png.error().message();
      // PNG signature, then the IHDR chunk with width and height as big-endian words.
      ASSERT_GT(png->size(), 24u);
      EXPECT_EQ(png->substr(1, 3), "PNG");
      auto word = [&](size_t at) {
        return (uint8_t((*png)[at]) << 24) | (uint8_t((*png)[at + 1]) << 16) |
               (uint8_t((*png)[at + 2]) << 8) | uint8_t((*png)[at + 3]);
      };
      EXPECT_EQ(word(16), 640u);
      EXPECT_EQ(word(20), 380u);
      ASSERT_NO_FATAL_FAILURE(test::saveArtifact(file, *png));
      test::expectLooksLike(*png, file);
    }
  });
}

}  // namespace
}  // namespace morvane
