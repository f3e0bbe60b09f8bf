// The web view seam on its own: the order of dispatched functions, the end of the loop,
// and bound names callable from the page.
#include "os/webview.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/narrow.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/signal_watch.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::os {
namespace {

using namespace std::chrono_literals;

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::requireDisplay());
    view = createWebView({home.file("WebView"), "MORVANE", 640, 380});
    ASSERT_TRUE(view);
  }

  test::TempDir home;
  std::unique_ptr<WebView> view;
};

TEST_F(WebViewTest, FunctionsQueuedBeforeTheLoopRunInOrderOnceItRuns) {
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) view->dispatch([&ran, i] { ran.push_back(i); });
  view->dispatch([this] { view->terminate(); });
  view->dispatch([&ran] { ran.push_back(99); });
  EXPECT_TRUE(ran.empty()) << "nothing runs before the loop";
  view->run();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4})) << "what follows terminate stays unrun";
}

TEST_F(WebViewTest, EachTaskSeesItsFunctionsRunInTheOrderItQueuedThem) {
  constexpr int taskCount = 4;
  constexpr int each = 300;
  const auto uiThread = std::this_thread::get_id();
  std::vector<std::vector<int>> ran(taskCount);
  std::atomic<int> offThread{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < taskCount; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        view->dispatch([&, t, i] {
          if (std::this_thread::get_id() != uiThread) ++offThread;
          ran[narrow<size_t>(t)].push_back(i);
        });
      }
      if (++finished == taskCount) view->dispatch([this] { view->terminate(); });
    });
  }
  view->run();
  for (auto& task : tasks) task.join();
  EXPECT_EQ(offThread.load(), 0);
  for (int t = 0; t < taskCount; ++t) {
    const std::vector<int>& order = ran[narrow<size_t>(t)];
    ASSERT_EQ(order.size(), size_t(each)) << "task " << t;
    for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], int(i)) << "task " << t;
  }
}

TEST_F(WebViewTest, BoundNamesAreGlobalFunctionsThatRunOnTheUiThread) {
  const auto uiThread = std::this_thread::get_id();
  std::atomic<int> pings{0};
  std::atomic<bool> onUiThread{true};
  ASSERT_TRUE(view->bind("ping", [&] {
    if (std::this_thread::get_id() != uiThread) onUiThread = false;
    ++pings;
  }));
  // The page calls the name while it loads, as the status page calls ready.
  view->loadPage("<html><body><script>window.ping();</script></body></html>");

  std::promise<void> ended;
  test::PageDriver page(*view, ended.get_future().share());
  std::thread driver([&] {
    EXPECT_EQ(page.waitFor("typeof window.ping", "function"), "function");
    EXPECT_TRUE(test::eventually([&] { return pings > 0; }, 30s));
    EXPECT_EQ(pings.load(), 1) << "the call made while loading arrives";
    EXPECT_EQ(page.text("String(ping())"), "undefined") << "returns at once, nothing";
    view->dispatch([this] { view->terminate(); });
  });
  view->run();
  ended.set_value();
  driver.join();
  EXPECT_EQ(pings.load(), 2);
  EXPECT_TRUE(onUiThread.load());
}

// A dropped file or a stray link would replace the page and leave the player without its
// buttons; the window keeps the page it was given.
TEST_F(WebViewTest, KeepsThePageItWasGiven) {
  // Somewhere the page could go: a plain page on loopback.
  test::HttpsServer elsewhere(test::ServerOptions::plainHttp());
  elsewhere.on("/", test::respond::ok("<p id=mark>theirs</p>", {{"Content-Type", "text/html"}}));
  elsewhere.on("/probe", test::respond::ok(""));
  const std::string there = elsewhere.url("/");

  view->loadPage("<html><body><p id=mark>ours</p></body></html>");
  std::promise<void> ended;
  test::PageDriver page(*view, ended.get_future().share());
  std::thread driver([&] {
    const std::string mark = "(document.getElementById('mark')||{}).textContent";
    EXPECT_EQ(page.waitFor(mark, "ours"), "ours");
    EXPECT_EQ(page.text("String(window.open('" + there + "'))"), "null");
    // The view decides on the navigation while it emits "decide-policy" on the UI thread;
    // a look through the UI thread once that emission has begun comes after the decision.
    const test::SignalWatch leaving(
        WEBKIT_TYPE_WEB_VIEW, "decide-policy", [](const GValue* params, guint) {
          return g_value_get_enum(&params[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
        });
    page.text("location.href='" + there + "';'leaving'");
    ASSERT_TRUE(test::eventually([&] { return leaving.count() > 0; }, 30s))
        << "the view was never asked about the navigation";
    // A request the page makes after the decision: a navigation the view let go would have
    // gone out before it.
    page.text("fetch('" + elsewhere.url("/probe") + "',{mode:'no-cors'});'probing'");
    EXPECT_TRUE(test::eventually([&] { return elsewhere.requestCount("/probe") > 0; }, 30s))
        << "the page's own request never came";
    EXPECT_EQ(elsewhere.requestCount("/"), 0u);
    EXPECT_EQ(page.text(mark), "ours");
    view->dispatch([this] { view->terminate(); });
  });
  view->run();
  ended.set_value();
  driver.join();
  EXPECT_EQ(elsewhere.requestCount("/"), 0u);
}

TEST_F(WebViewTest, BindRefusesATakenNameAndWhatIsNotAName) {
  EXPECT_TRUE(view->bind("ready", [] {}));
  EXPECT_FALSE(view->bind("ready", [] {}));
  for (const char* bad : {"", "1st", "a-b", "a b", "x;alert(1)", "名前"}) {
    EXPECT_FALSE(view->bind(bad, [] {})) << bad;
  }
}

TEST_F(WebViewTest, AfterDestroyDispatchDoesNothing) {
  bool ran = false;
  view->dispatch([&] { view->terminate(); });
  view->run();
  view->destroy();
  view->dispatch([&] { ran = true; });
  view->run();  // returns at once: there is no window any more
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace morvane::os
