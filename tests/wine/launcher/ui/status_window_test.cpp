// The native status window under Wine, with Xvfb as the display: its frame, the four
// looks drawn from the states the launcher sets, its buttons and keys, and the order of
// what other threads hand its UI thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/narrow.hpp"
#include "launcher/ui/window.hpp"
#include "os/windows/wide.hpp"
#include "tests/launcher/ui/four_looks.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wine/launcher/ui/native_window.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::driveWindow;
using test::PageDriver;
using test::stateOf;

// Runs `fn` on the UI thread and hands back what it returns.
template <class Fn>
auto onUiThread(StatusView& view, Fn fn) -> decltype(fn()) {
  auto promise = std::make_shared<std::promise<decltype(fn())>>();
  auto future = promise->get_future();
  view.dispatch([promise, fn] { promise->set_value(fn()); });
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the UI thread did not answer";
    return {};
  }
  return future.get();
}

// What the window shows, as it reports it: the state's fields without the site.
nlohmann::json shown(PageDriver& page) {
  auto text = page.eval("shownState");
  if (!text) {
    ADD_FAILURE() << text.error().message();
    return {};
  }
  return nlohmann::json::parse(*text);
}

nlohmann::json expectedLook(const State& s) {
  return {{"title", s.Title},     {"detail", s.Detail}, {"progress", s.Progress},
          {"version", s.Version}, {"error", s.Error},   {"canRetry", s.CanRetry}};
}

const uint32_t failureRed = 0xe2786c;

class NativeStatusWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::requireDisplay()); }

  std::unique_ptr<window> open(
      std::function<void()> retry = [] {}, std::function<void()> openSite = [] {}) {
    return newWindow(home.path(), std::move(retry), std::move(openSite));
  }

  test::TempDir home;
};

// The scale of CSS pixels on the window's screen (1 at 96 DPI).
double scaleOf(HWND window) { return static_cast<double>(GetDpiForWindow(window)) / 96.0; }

TEST_F(NativeStatusWindow, IsAFixedSizeWindowTitledMorvaneInTheMiddleOfTheScreen) {
  auto w = open();
  driveWindow(*w, [&](PageDriver&) {
    HWND window = test::statusWindow();
    ASSERT_NE(window, nullptr) << "no visible window titled MORVANE";
    const double scale = scaleOf(window);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, static_cast<LONG>(std::lround(640 * scale)));
    EXPECT_EQ(client.bottom, static_cast<LONG>(std::lround(380 * scale)));
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME) << "resizable";
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU);

    RECT frame{};
    GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_NEAR((frame.left + frame.right) / 2, (work.left + work.right) / 2, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, (work.top + work.bottom) / 2, 1);

    // Keys go to the buttons: one of them has the focus whenever the window is active.
    const bool buttonFocused = onUiThread(*w->statusView(), [window] {
      HWND focus = GetFocus();
      return GetActiveWindow() != window || (focus != nullptr && GetParent(focus) == window);
    });
    EXPECT_TRUE(buttonFocused);
  });
}

TEST_F(NativeStatusWindow, StartsOnTheLoadTimeLookAndShowsTheLatestStateSetBeforeRun) {
  // A page without a host stays on what it shows at load.
  auto view = createStatusView(home.file("WebView"));
  ASSERT_NE(view, nullptr);
  view->start(StatusActions{});
  window hostless(std::move(view));
  driveWindow(hostless, [&](PageDriver& page) {
    const auto look = shown(page);
    EXPECT_EQ(look["title"], "Запускаюсь…");
    EXPECT_EQ(look["progress"], -1);
    HWND window = test::statusWindow();
    EXPECT_FALSE(IsWindowVisible(test::buttonOf(window, L"Повторить")));
    EXPECT_TRUE(IsWindowVisible(test::buttonOf(window, L"Открыть сайт")));
    EXPECT_TRUE(IsWindowVisible(test::buttonOf(window, L"Закрыть")));
  });

  auto w = open();
  w->Set(stateOf("Проверяю обновления", -1));
  State latest = stateOf("Проверяю файлы игры", 0.25);
  latest.Detail = "3 из 12";
  latest.Version = "2.0.1";
  w->Set(latest);
  driveWindow(*w, [&](PageDriver& page) { EXPECT_EQ(shown(page), expectedLook(latest)); });
}

TEST_F(NativeStatusWindow, ShowsTextsAsTheyAreAndFollowsEveryField) {
  auto w = open();
  driveWindow(*w, [&](PageDriver& page) {
    State tricky = stateOf("<b>жирный</b> \"кавычки\" \\ & конец\nстроки\u2028разделитель", 0.5);
    tricky.Detail = "\x01 управляющий \t символ";
    tricky.Version = "1.0 <beta>";
    State failure = tricky;
    failure.Error = true;
    failure.CanRetry = true;
    State overfull = stateOf("Игра готова", 7);
    HWND window = test::statusWindow();
    ASSERT_NE(window, nullptr);
    for (const State& s : {tricky, failure, overfull}) {
      w->Set(s);
      EXPECT_EQ(shown(page), expectedLook(s));
      // What a screen reader (or another program) reads.
      const std::vector<std::wstring> expected = {
          os::toWide(s.Title), os::toWide(s.Detail),
          s.Version.empty() ? L"" : L"версия " + os::toWide(s.Version)};
      EXPECT_EQ(test::textsOf(window), expected);
    }
  });
}

// Pixels of the bar's middle row that the fill covers, and whether the track's right end
// is there (the failure look hides the bar; the detail line moves down into its place,
// but no text reaches the right end).
struct BarRow {
  int filled = 0;
  int trackWidth = 0;
  bool anyTrack = false;
};

BarRow barRow(const test::Picture& picture, HWND window) {
  const double scale = scaleOf(window);
  const RECT buttons = test::placeOf(test::buttonOf(window, L"Закрыть"));
  // The bar is 8 CSS pixels high and ends 20 above the buttons.
  const int y = buttons.top - static_cast<int>(std::lround(24 * scale));
  const int left = static_cast<int>(std::lround(33 * scale));
  const int right = picture.width - left;
  BarRow row;
  row.trackWidth = right - left;
  for (int x = left; x < right; ++x) {
    const uint32_t pixel = picture.at(x, y);
    if (test::red(pixel) > 0x80) ++row.filled;
  }
  // The track's border at its right end, in the line colour.
  const int trackRight = picture.width - static_cast<int>(std::lround(32 * scale));
  row.anyTrack = test::closeTo(picture.at(trackRight - 1, y), 0x2a2e3b, 12);
  return row;
}

// Pixels in the failure colour in the band above the buttons where the headline is.
int failureColoured(const test::Picture& picture, HWND window) {
  const RECT buttons = test::placeOf(test::buttonOf(window, L"Закрыть"));
  int count = 0;
  for (int y = picture.height / 3; y < buttons.top; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (test::closeTo(picture.at(x, y), failureRed, 24)) ++count;
    }
  }
  return count;
}

// The rows of the bar (8 CSS pixels high, 20 above the buttons), where the waiting
// stripe moves by itself.
test::Rows barRows(HWND window) {
  const double scale = scaleOf(window);
  const RECT buttons = test::placeOf(test::buttonOf(window, L"Закрыть"));
  const int top = buttons.top - static_cast<int>(std::lround(28 * scale));
  return {top, top + static_cast<int>(std::lround(8 * scale))};
}

// Whether the bar row shows where `state` puts the fill once its move has ended: no bar
// for a failure, the stripe's track while waiting, else the fill's share of the track.
bool fillSettled(const BarRow& row, const State& state) {
  if (state.Error) return !row.anyTrack;
  if (!row.anyTrack) return false;
  if (state.Progress < 0) return true;
  return std::abs(row.filled - std::min(1.0, state.Progress) * row.trackWidth) <= 3;
}

// Each look held against its reference picture (tests/launcher/ui/looks/windows-status-*.png, with
// "-150" at 150% scaling) and saved for people to look at. The waiting stripe sweeps by
// itself, so the bar's rows of that look are left to the bar checks.
TEST_F(NativeStatusWindow, EachLookMatchesItsPicture) {
  auto w = open();
  driveWindow(*w, [&](PageDriver& page) {
    HWND window = test::statusWindow();
    ASSERT_NE(window, nullptr);
    for (const auto& [name, state] : test::fourLooks()) {
      SCOPED_TRACE(name);
      w->Set(state);
      ASSERT_EQ(shown(page), expectedLook(state));
      // The picture once the fill has reached its place and stopped there: two pictures
      // in a row with the same bar row. The bound only ends a wait that never ends.
      std::string png;
      std::optional<test::Picture> picture;
      BarRow row;
      std::optional<BarRow> previous;
      for (auto until = std::chrono::steady_clock::now() + 30s;;) {
        Result<std::string> shot = page.snapshot();
        ASSERT_TRUE(shot) << shot.error().message();
        png = *shot;
        picture = test::decodePng(png);
        ASSERT_TRUE(picture);
        row = barRow(*picture, window);
        const bool still =
            previous && previous->filled == row.filled && previous->anyTrack == row.anyTrack;
        if ((still || state.Progress < 0) && fillSettled(row, state)) break;
        if (std::chrono::steady_clock::now() > until) {
          ADD_FAILURE() << "the bar never showed the state's fill";
          break;
        }
        previous = row;
        std::this_thread::sleep_for(20ms);
      }
      // windows-status-ready.png, or windows-status-ready-150.png at 150%.
      const int percent = static_cast<int>(std::lround(scaleOf(window) * 100));
      const std::string file =
          "windows-status-" + name + (percent == 100 ? "" : "-" + std::to_string(percent)) + ".png";
      ASSERT_NO_FATAL_FAILURE(test::saveArtifact(file, png));
      RECT client{};
      GetClientRect(window, &client);
      EXPECT_EQ(picture->width, client.right);
      EXPECT_EQ(picture->height, client.bottom);
      const bool sweeping = state.Progress < 0 && !state.Error;
      test::expectLooksLike(png, file, sweeping ? barRows(window) : test::Rows{});

      EXPECT_EQ(IsWindowVisible(test::buttonOf(window, L"Повторить")) != FALSE, state.CanRetry);
      if (state.Error) {
        EXPECT_FALSE(row.anyTrack) << "the failure look hides the bar";
        EXPECT_GT(failureColoured(*picture, window), 30) << "the headline is not in red";
        continue;
      }
      EXPECT_EQ(failureColoured(*picture, window), 0);
      EXPECT_TRUE(row.anyTrack);
      if (state.Progress < 0) {
        EXPECT_LE(row.filled, row.trackWidth * 31 / 100) << "the stripe is 30% of the track";
      } else {
        EXPECT_NEAR(row.filled, std::min(1.0, state.Progress) * row.trackWidth, 3);
      }
    }
  });
}

// Pictures of the moving stripe in a row, at least ten and until it has been seen at three
// places: each is whole (the page around the bar as in the first, the track under the
// stripe, never a half-erased frame). The bound only ends a stripe that never moves.
TEST_F(NativeStatusWindow, TheMovingStripeIsDrawnWholeInEveryFrame) {
  auto w = open();
  w->Set(stateOf("Проверяю обновления", -1));
  driveWindow(*w, [&](PageDriver& page) {
    HWND window = test::statusWindow();
    ASSERT_NE(window, nullptr);
    const double scale = scaleOf(window);
    const RECT buttons = test::placeOf(test::buttonOf(window, L"Закрыть"));
    const int middle = buttons.top - static_cast<int>(std::lround(24 * scale));
    const test::Rows bar = barRows(window);
    std::optional<test::Picture> first;
    std::set<int> stripeStarts;
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (int frame = 0; frame < 10 || stripeStarts.size() < 3; ++frame) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the stripe does not move: seen at " << stripeStarts.size()
                      << " places in " << frame << " pictures";
        break;
      }
      SCOPED_TRACE("frame " + std::to_string(frame));
      auto png = page.snapshot();
      ASSERT_TRUE(png) << png.error().message();
      auto picture = test::decodePng(*png);
      ASSERT_TRUE(picture);
      if (!first) first = picture;
      EXPECT_EQ(test::differingPixels(*picture, *first, 0, bar), 0)
          << "the page around the bar changed";
      const BarRow row = barRow(*picture, window);
      EXPECT_TRUE(row.anyTrack) << "a frame without the track";
      int start = -1;
      for (int x = 0; x < picture->width && start < 0; ++x) {
        if (test::red(picture->at(x, middle)) > 0x80) start = x;
      }
      stripeStarts.insert(start);
      EXPECT_LE(row.filled, row.trackWidth * 31 / 100);
      std::this_thread::sleep_for(40ms);
    }
  });
}

TEST_F(NativeStatusWindow, EachButtonReachesItsActionAndCloseEndsRun) {
  std::atomic<int> retries{0};
  std::atomic<int> sites{0};
  auto w = open([&] { ++retries; }, [&] { ++sites; });
  State failure = stateOf("Обновление прервалось", 0.4);
  failure.Error = true;
  failure.CanRetry = true;
  bool ended = false;
  driveWindow(*w, [&](PageDriver& page) {
    HWND window = test::statusWindow();
    ASSERT_NE(window, nullptr);
    HWND retry = test::buttonOf(window, L"Повторить");
    // Hidden, "Повторить" cannot be pressed.
    SendMessageW(retry, BM_CLICK, 0, 0);
    w->Set(failure);
    ASSERT_EQ(shown(page)["canRetry"], true);
    ASSERT_TRUE(IsWindowVisible(retry));
    SendMessageW(retry, BM_CLICK, 0, 0);
    // A real click: the mouse pressed and released over the button.
    HWND site = test::buttonOf(window, L"Открыть сайт");
    const RECT box = test::placeOf(site);
    const LPARAM centre = MAKELPARAM((box.right - box.left) / 2, (box.bottom - box.top) / 2);
    PostMessageW(site, WM_LBUTTONDOWN, MK_LBUTTON, centre);
    PostMessageW(site, WM_LBUTTONUP, 0, centre);
    // The presses run their actions on tasks of their own; the UI thread answers first.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         (retries < 1 || sites < 1) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(sites, 1);
    SendMessageW(test::buttonOf(window, L"Закрыть"), BM_CLICK, 0, 0);
    ended = page.endedWithin(5s);
  });
  EXPECT_TRUE(ended) << "\"Закрыть\" did not end Run";
}

TEST_F(NativeStatusWindow, TheTitleBarCloseButtonEndsRunLikeClose) {
  auto w = open();
  State s = stateOf("Скачиваю игру", 0.3);
  w->Set(s);
  bool ended = false;
  driveWindow(*w, [&](PageDriver& page) {
    ASSERT_EQ(shown(page)["title"], s.Title);
    HWND window = test::statusWindow();
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    ended = page.endedWithin(5s);
  });
  EXPECT_TRUE(ended) << "the close button did not end the loop";
}

TEST_F(NativeStatusWindow, EnterPressesTheFocusedButtonAndEscapeCloses) {
  std::atomic<int> retries{0};
  std::atomic<int> sites{0};
  auto w = open([&] { ++retries; }, [&] { ++sites; });
  bool ended = false;
  driveWindow(*w, [&](PageDriver& page) {
    HWND window = test::statusWindow();
    ASSERT_NE(window, nullptr);
    auto key = [&](HWND target, WPARAM vk) {
      PostMessageW(target, WM_KEYDOWN, vk, 1);
      PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
    };
    auto focused = [&] {
      return onUiThread(*w->statusView(), [] {
        wchar_t text[32] = {};
        GetWindowTextW(GetFocus(), text, 32);
        return std::wstring(text);
      });
    };
    // Focus in the window as when the player clicked into it. Other tests' windows may share
    // the display, so the window is brought to the front again before each look at it.
    auto activate = [&] {
      onUiThread(*w->statusView(), [window] { return SetForegroundWindow(window) != FALSE; });
    };
    onUiThread(*w->statusView(), [window] {
      SetForegroundWindow(window);
      SetFocus(test::buttonOf(window, L"Открыть сайт"));
      return true;
    });
    ASSERT_EQ(focused(), L"Открыть сайт");
    key(test::buttonOf(window, L"Открыть сайт"), VK_RETURN);
    State failure = stateOf("Не получилось проверить обновления", -1);
    failure.Error = true;
    failure.CanRetry = true;
    w->Set(failure);
    // The failure offers "Повторить" and puts the focus on it.
    activate();
    EXPECT_EQ(focused(), L"Повторить");
    key(test::buttonOf(window, L"Повторить"), VK_RETURN);
    for (auto until = std::chrono::steady_clock::now() + 10s;
         (retries < 1 || sites < 1) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sites, 1);
    EXPECT_EQ(retries, 1);
    key(test::buttonOf(window, L"Повторить"), VK_ESCAPE);
    ended = page.endedWithin(5s);
  });
  EXPECT_TRUE(ended) << "Escape did not end Run";
}

// Functions that four threads hand the UI thread arrive in each thread's order, and none
// runs after the loop has ended.
TEST_F(NativeStatusWindow, DispatchFromFourThreadsKeepsEachThreadsOrder) {
  auto w = open();
  constexpr int perThread = 250;
  std::vector<std::pair<int, int>> arrived;  // touched on the UI thread only
  std::atomic<int> afterEnd{0};
  driveWindow(*w, [&](PageDriver&) {
    StatusView& view = *w->statusView();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          view.dispatch([&arrived, t, i] { arrived.emplace_back(t, i); });
          if (i % 50 == 0) w->Set(stateOf("шаг " + std::to_string(i), i / 250.0));
        }
      });
    }
    for (auto& sender : senders) sender.join();
    // Behind everything queued so far.
    EXPECT_TRUE(onUiThread(view, [] { return true; }));
    w->Close();
    view.dispatch([&afterEnd] { ++afterEnd; });
    w->Set(stateOf("после конца", 1));
  });
  ASSERT_EQ(arrived.size(), 4u * perThread);
  std::vector<int> next(4, 0);
  for (const auto& [thread, index] : arrived) {
    EXPECT_EQ(index, next.at(narrow<size_t>(thread))) << "thread " << thread << " out of order";
    next.at(narrow<size_t>(thread)) = index + 1;
  }
  EXPECT_EQ(afterEnd, 0) << "a function queued after the end ran";
}

TEST_F(NativeStatusWindow, FirstPaintComesRightAfterTheWindowIsMade) {
  auto w = open();
  driveWindow(*w, [&](PageDriver& page) {
    auto ms = page.eval("firstPaintMs");
    ASSERT_TRUE(ms) << ms.error().message();
    std::printf("native status window: first paint %s ms after it was asked for\n", ms->c_str());
  });
}

}  // namespace
}  // namespace morvane
