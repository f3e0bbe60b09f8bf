// The status page on its own, loaded with no host behind it: the look it has before the
// first state, and not one script error, not even when its buttons are pressed.
#include "launcher/ui/status_page.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "launcher/ui/status_texts.hpp"
#include "os/webview.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using test::byId;
using test::PageDriver;

// The page as shipped, with a recorder of script errors placed before its own script.
std::string pageRecordingErrors() {
  std::string page(statusPage());
  const std::string recorder =
      "<script>window.errors=[];addEventListener('error',function(e){errors.push(e.message)})"
      "</script>";
  size_t head = page.find("<head>");
  EXPECT_NE(head, std::string::npos);
  page.insert(head + 6, recorder);
  return page;
}

TEST(StatusPage, IsSmallAndSelfContained) {
  const std::string_view page = statusPage();
  EXPECT_LT(page.size(), 4096u);
  EXPECT_EQ(page.find("http"), std::string_view::npos) << "no external resources";
  EXPECT_NE(page.find("<html lang=\"ru\">"), std::string_view::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string_view::npos);
}

// The labels live in status_texts.hpp alone: the page as written holds none of them, the
// page as loaded holds each where its placeholder was, and no placeholder is left over.
TEST(StatusPage, TakesEveryTextFromTheTableAndKeepsNoPlaceholder) {
  struct Place {
    std::string_view text;
    size_t times;  // in the page as loaded
  };
  std::vector<Place> places = {{statusBrand, 2}, {statusLoadingTitle, 1}, {statusVersionPrefix, 1}};
  for (const StatusButtonText& button : statusButtons) places.push_back({button.label, 1});
  const std::string_view written = statusPageSource;
  const std::string& loaded = statusPage();
  for (const Place& place : places) {
    SCOPED_TRACE(std::string(place.text));
    EXPECT_EQ(written.find(place.text), std::string_view::npos) << "written into the page";
    size_t count = 0;
    for (size_t at = loaded.find(place.text); at != std::string::npos;
         at = loaded.find(place.text, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, place.times);
  }
  EXPECT_EQ(loaded.find("{{"), std::string::npos);
}

TEST(StatusPage, WithoutAHostKeepsItsLoadTimeLookWithoutAScriptError) {
  ASSERT_NO_FATAL_FAILURE(test::requireDisplay());
  test::TempDir home;
  auto view = os::createWebView({home.file("WebView"), "MORVANE", 640, 380});
  ASSERT_TRUE(view);
  view->loadPage(pageRecordingErrors());

  std::promise<void> ended;
  PageDriver page(*view, ended.get_future().share());
  std::thread driver([&] {
    EXPECT_EQ(page.waitFor("typeof window.setState", "function"), "function");
    EXPECT_EQ(page.text(byId("title", "e.textContent")), "Запускаюсь…");
    EXPECT_EQ(page.text(byId("detail", "e.textContent")), "");
    EXPECT_EQ(page.text(byId("version", "e.textContent")), "");
    // The waiting stripe, sweeping.
    EXPECT_EQ(page.waitFor(test::fillShare, "0.3"), "0.3");
    EXPECT_EQ(page.text(test::stripePlayState), "running");
    EXPECT_EQ(page.text(test::stripeEdgesAt({0, 600})), "-0.3 0.35");
    EXPECT_EQ(page.text(test::visibleButtons), "Открыть сайт|Закрыть");
    EXPECT_EQ(page.text("document.querySelectorAll('.actions button')"
                        ".forEach(function(b){b.click()}),'pressed'"),
              "pressed");
    EXPECT_EQ(page.text("JSON.stringify(errors)"), "[]");
    view->dispatch([&] { view->terminate(); });
  });
  view->run();
  ended.set_value();
  driver.join();
  view->destroy();
}

// The recorder itself must see an error, or the test above proves nothing.
TEST(StatusPage, ErrorRecorderCatchesAnError) {
  ASSERT_NO_FATAL_FAILURE(test::requireDisplay());
  test::TempDir home;
  auto view = os::createWebView({home.file("WebView"), "MORVANE", 640, 380});
  ASSERT_TRUE(view);
  std::string broken = pageRecordingErrors();
  broken.insert(broken.find("</body>"), "<script>notDefinedAnywhere()</script>");
  view->loadPage(broken);

  std::promise<void> ended;
  PageDriver page(*view, ended.get_future().share());
  std::thread driver([&] {
    EXPECT_EQ(page.waitFor("String(errors.length)", "1"), "1");
    view->dispatch([&] { view->terminate(); });
  });
  view->run();
  ended.set_value();
  driver.join();
}

}  // namespace
}  // namespace morvane
