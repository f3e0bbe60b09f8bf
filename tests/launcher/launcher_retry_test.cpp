// The launcher run behind the real status window: a failure offers "Повторить", two quick
// presses start one run, and that run succeeds.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "launcher/launcher.hpp"
#include "launcher/paths.hpp"
#include "net/linux/http_client.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::byId;

TEST(LauncherWindow, RetryAfterAFailureStartsOneRunThatSucceeds) {
  ASSERT_NO_FATAL_FAILURE(test::requireDisplay());
  test::TempDir home;
  test::HttpsServer site;
  const std::string game = "the game";
  const std::string manifest =
      R"({"version":"2.0","publishedAt":"2026-12-01T10:00:00Z","executable":"game","files":[)"
      R"({"path":"game","size":8,"sha256":")" +
      site.serveBlob(game) + R"("}]})";
  // The second answer trickles in, so a run started by a second press would overlap it.
  site.on("/api/v1/game/manifest",
          test::respond::sequence({test::respond::status(503, "Service Unavailable"),
                                   test::respond::slow(manifest, 16, 40ms)}));

  Updater updater;
  updater.Site = site.url();
  updater.Dir = home.file("Game");
  updater.Client = newCurlHttpClient({.caFile = site.caFile()});
  DoneSignal done;
  // Counts the presses whose start has returned: a run a press began is by then in the
  // record's task group.
  std::mutex mu;
  std::condition_variable pressed;
  int presses = 0;
  std::unique_ptr<window> shown;
  auto record =
      std::make_unique<launcher>(pathsUnder(home.path()), "bare build", LauncherConfig{site.url()},
                                 std::vector<std::string>{}, "", updater, done);
  shown = newWindow(
      home.path(),
      [&] {
        record->start();
        std::lock_guard lock(mu);
        ++presses;
        pressed.notify_all();
      },
      [] {});
  record->setWindow(shown.get());
  record->start();

  test::driveWindow(*shown, [&](test::PageDriver& page) {
    EXPECT_EQ(page.waitFor(byId("title", "e.textContent"), "Не получилось проверить обновления"),
              "Не получилось проверить обновления");
    EXPECT_EQ(page.text(byId("detail", "e.textContent")), "сайт ответил 503 Service Unavailable");
    EXPECT_NE(page.text(byId("retry", "getComputedStyle(e).display")), "none");
    // The run lets go of its running flag before its failure shows, so a press that
    // comes the moment "Повторить" appears starts the next run.
    EXPECT_EQ(page.text("var r=document.getElementById('retry');r.click();r.click();'pressed'"),
              "pressed");
    EXPECT_EQ(page.waitFor(byId("title", "e.textContent"), "Игра готова"), "Игра готова");
    EXPECT_EQ(page.text(byId("version", "e.textContent")), "версия 2.0");
    EXPECT_EQ(page.text(byId("retry", "getComputedStyle(e).display")), "none");
    std::unique_lock lock(mu);
    EXPECT_TRUE(pressed.wait_for(lock, 30s, [&] { return presses == 2; }))
        << presses << " presses reached the record";
  });
  // Every run the presses began is joined here, while the window it reports to is still
  // there; a second run would have asked for the manifest again.
  record.reset();
  EXPECT_EQ(site.requestCount("/api/v1/game/manifest"), 2u);
}

}  // namespace
}  // namespace morvane
