// The built MorvaneLauncher.exe under Wine with a display, as a player meets it: the
// installed copy opens its window, shows the download's progress while the release comes
// slowly from nginx, and, started without a link, stays on "Игра готова" until the player
// closes it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/wine/e2e/launcher_fixture.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// The launcher's window of another process of ours; nullptr when there is none.
HWND launcherWindow(DWORD* process) {
  struct Search {
    HWND found = nullptr;
    DWORD process = 0;
  } search;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t title[16] = {};
        GetWindowTextW(window, title, 16);
        if (owner != GetCurrentProcessId() && IsWindowVisible(window) &&
            std::wstring(title) == L"MORVANE") {
          auto* into = reinterpret_cast<Search*>(data);
          into->found = window;
          into->process = owner;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  *process = search.process;
  return search.found;
}

// The window's texts as a screen reader reads them: headline, detail, version.
std::vector<std::wstring> textsOf(HWND window) {
  std::vector<std::wstring> texts;
  for (HWND child = FindWindowExW(window, nullptr, L"STATIC", nullptr); child != nullptr;
       child = FindWindowExW(window, child, L"STATIC", nullptr)) {
    wchar_t text[256] = {};
    GetWindowTextW(child, text, 256);
    texts.emplace_back(text);
  }
  return texts;
}

// Asks `condition` until it holds, at most `limit`; whether it did.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (condition()) return true;
  }
  return condition();
}

class WindowsLauncherWindow : public test::WindowsLauncherEndToEnd {
 protected:
  void SetUp() override {
    ASSERT_FALSE(os::getEnv("DISPLAY").empty()) << "the window tests need a display";
    WindowsLauncherEndToEnd::SetUp();
    site = test::siteUrl("/slow");
  }
};

TEST_F(WindowsLauncherWindow, ShowsTheDownloadAndStaysOnGameReadyUntilClosed) {
  auto game = os::readFile(test::recordArgsProgram());
  ASSERT_TRUE(game);
  // About six seconds at the slow site's rate.
  publish("3.1", {{"bin/game.exe", *game}, {"data/мир.pak", std::string(1536 * 1024, 'M')}});
  const std::string downloaded = download();
  ASSERT_EQ(test::runAndWait(downloaded, {}, 60s), std::optional<DWORD>(0))
      << "the downloaded launcher did not hand over to the installed one";

  DWORD process = 0;
  HWND window = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (window = launcherWindow(&process)) != nullptr; }, 60s))
      << "the installed launcher shows no window; log:\n"
      << os::readFile(home + "\\launcher.log").value_or("(no log)");
  HANDLE running = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  ASSERT_NE(running, nullptr);

  // The download as the player watches it: its title, and sizes in the detail line.
  std::vector<std::wstring> seen;
  EXPECT_TRUE(waitUntil(
      [&] {
        seen = textsOf(window);
        return seen.size() == 3 && seen[0] == L"Скачиваю игру" &&
               seen[1].find(L" из ") != std::wstring::npos &&
               seen[1].find(L"МБ") != std::wstring::npos;
      },
      60s))
      << "no download progress shown";

  std::vector<std::wstring> ready = {
      L"Игра готова", L"Войди на сайте и нажми «Играть» — игра откроется отсюда.", L"версия 3.1"};
  ASSERT_TRUE(waitUntil([&] { return textsOf(window) == ready; }, 90s))
      << "the window did not reach the ready state; log:\n"
      << os::readFile(home + "\\launcher.log").value_or("(no log)");
  EXPECT_FALSE(IsWindowVisible(FindWindowExW(window, nullptr, L"BUTTON", L"Повторить")));
  EXPECT_EQ(os::readFile(home + "\\Game\\data\\мир.pak").value_or(""),
            std::string(1536 * 1024, 'M'));

  // Without a link it waits for the player, and starts nothing.
  EXPECT_EQ(WaitForSingleObject(running, 1000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the launcher ended on its own";
  EXPECT_EQ(textsOf(window), ready);
  EXPECT_FALSE(os::statFile(record)) << "no game without a link";

  PostMessageW(window, WM_CLOSE, 0, 0);
  auto exit = test::waitForExit(running, 30s);
  ASSERT_TRUE(exit) << "closing the window did not end the launcher";
  EXPECT_EQ(*exit, 0u);
}

}  // namespace
}  // namespace morvane
