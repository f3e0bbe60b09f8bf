// What a player sees while the launcher downloads the game, in the real status window: the
// download's title, the bar's share and the sizes on the detail line, from a real transfer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher.hpp"
#include "launcher/paths.hpp"
#include "net/linux/http_client.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::byId;

constexpr int64_t mib = int64_t{1024} * 1024;

TEST(LauncherWindow, ADownloadShowsItsTitleShareAndSizes) {
  ASSERT_NO_FATAL_FAILURE(test::requireDisplay());
  test::TempDir home;
  test::HttpsServer site;
  // 4 MiB in all: a file of 1 MiB, and one of 3 MiB whose body stops after its first MiB
  // until the test has seen the page; 2 of 4 MiB are then done, whatever the clock says.
  const std::string small(mib, 's');
  const std::string big(3 * mib, 'b');
  std::atomic<bool> seen{false};
  site.serveBlob(small);
  site.on("/game/blobs/" + sha256Hex(big), [&](const test::Request&, test::Reply& reply) {
    reply.head(200, "OK", static_cast<int64_t>(big.size()));
    reply.body(std::string_view(big).substr(0, mib));
    test::eventually([&] { return seen.load(); }, 60s);
    reply.body(std::string_view(big).substr(mib));
  });
  Manifest release{.Version = "3.1",
                   .PublishedAt = {},
                   .Executable = "data/small.pak",
                   .Files = {{"data/small.pak", mib, sha256Hex(small)},
                             {"data/big.pak", 3 * mib, sha256Hex(big)}},
                   .Launcher = std::nullopt};
  auto manifest = encodeManifest(release, false);
  ASSERT_TRUE(manifest);
  site.serveManifest(*manifest);

  Updater updater;
  updater.Site = site.url();
  updater.Dir = home.file("Game");
  updater.Client = newCurlHttpClient({.caFile = site.caFile()});
  updater.Workers = 1;  // the small file first, whole, then the big one
  DoneSignal done;
  std::unique_ptr<window> shown;
  auto record =
      std::make_unique<launcher>(pathsUnder(home.path()), "bare build", LauncherConfig{site.url()},
                                 std::vector<std::string>{}, "", updater, done);
  shown = newWindow(home.path(), [] {}, [] {});
  record->setWindow(shown.get());
  record->start();

  test::driveWindow(*shown, [&](test::PageDriver& page) {
    EXPECT_EQ(page.waitFor(byId("detail", "e.textContent.split(' · ')[0]"), "2 из 4 МБ"),
              "2 из 4 МБ");
    EXPECT_EQ(page.text(byId("title", "e.textContent")), "Скачиваю игру");
    EXPECT_EQ(page.waitFor(test::fillShare, "0.5"), "0.5");
    EXPECT_EQ(page.text(test::visibleButtons), "Открыть сайт|Закрыть");
    seen = true;
    EXPECT_EQ(page.waitFor(byId("title", "e.textContent"), "Игра готова"), "Игра готова");
    EXPECT_EQ(page.waitFor(test::fillShare, "1"), "1");
    EXPECT_EQ(page.text(byId("version", "e.textContent")), "версия 3.1");
  });
  seen = true;
  record.reset();
  EXPECT_EQ(os::readFile(home.file("Game/data/big.pak")).value_or(""), big);
}

}  // namespace
}  // namespace morvane
