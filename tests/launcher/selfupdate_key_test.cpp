// The self-update of a launcher that takes only signed releases: the new build must carry
// the release key on, or one update would turn the signature check off for good.
#include <gtest/gtest.h>

#include <string>

#include "launcher/selfupdate.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/test_signer.hpp"

namespace morvane {
namespace {

TEST(SelfUpdateKeyTest, TheNewBuildKeepsTheWholeTrailerKeyIncluded) {
  test::trustSharedCa();
  test::TempDir dir;
  test::HttpsServer site;
  const test::TestSigner signer;
  const std::string running = "the running build";
  const std::string next = "the next build, a little longer";
  const LauncherConfig keyed{"https://game.example.org", signer.publicKeyBase64()};
  const paths p = pathsUnder(dir.path());
  ASSERT_TRUE(os::writeFile(p.Launcher, *AppendConfig(running, keyed), 0755));
  site.serveBlob(next);
  Updater updater;
  updater.Site = site.url();
  updater.Dir = p.Game;
  Manifest manifest;
  manifest.Launcher = File{"MorvaneLauncher", static_cast<int64_t>(next.size()), sha256Hex(next)};

  auto replaced = selfUpdate({}, updater, running, keyed, p, manifest);
  ASSERT_TRUE(replaced) << replaced.error().message();
  ASSERT_TRUE(*replaced);
  const std::string installed = *os::readFile(p.Launcher);
  auto split = SplitConfig(installed);
  ASSERT_TRUE(split) << split.error().message();
  EXPECT_EQ(split->exe, next);
  EXPECT_EQ(split->config, keyed);
  EXPECT_EQ(installed, *AppendConfig(next, keyed));
}

}  // namespace
}  // namespace morvane
