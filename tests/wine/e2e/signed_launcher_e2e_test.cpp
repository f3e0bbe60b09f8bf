// The built MorvaneLauncher.exe stamped with a studio's key, under Wine against the nginx
// site of the fixture: it installs the release the key signed (the check runs through
// BCrypt) and refuses a manifest changed after signing, leaving the game as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "os/home_lock.hpp"
#include "tests/wine/e2e/bcrypt_signer.hpp"
#include "tests/wine/e2e/launcher_fixture.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::runAndWait;
using test::siteRoot;

class SignedWindowsLauncher : public test::WindowsLauncherEndToEnd {
 protected:
  void TearDown() override {
    // The fixture's site is shared by every test of the program: an unsigned manifest
    // must not meet a leftover signature.
    (void)os::removeFile(siteRoot() + "/api/v1/game/manifest.sig");
  }

  // Signs what the site serves as its manifest right now.
  void sign(const test::BcryptSigner& signer, std::string manifest) {
    ASSERT_TRUE(
        os::writeFile(siteRoot() + "/api/v1/game/manifest.sig", signer.sign(manifest), 0644));
  }

  std::string served() const {
    return os::readFile(siteRoot() + "/api/v1/game/manifest").value_or("");
  }

  std::string keyedDownload(const test::BcryptSigner& signer) {
    auto build = os::readFile("Z:" MORVANE_BUILD_DIR "/MorvaneLauncher.exe");
    EXPECT_TRUE(build);
    const std::string path = work.file("Downloads/MorvaneLauncher.exe");
    EXPECT_TRUE(os::makeDirs(work.file("Downloads")));
    EXPECT_TRUE(os::writeFile(
        path, *AppendConfig(*build, LauncherConfig{site, signer.publicKeyBase64()}), 0755));
    return path;
  }

  std::string log() const { return os::readFile(home + "\\launcher.log").value_or("(no log)"); }

  // The launcher that started the game holds the home until it has closed; a launcher
  // started before then hands its link over instead of running. True once the home is free.
  bool waitUntilHomeIsFree() const {
    for (int tries = 0; tries < 1200; ++tries) {
      if (auto lock = os::HomeLock::take(home + "\\launcher.lock")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(SignedWindowsLauncher, InstallsTheSignedReleaseAndRefusesAChangedOne) {
  const test::BcryptSigner studio;
  auto game = os::readFile(test::recordArgsProgram());
  ASSERT_TRUE(game);
  publish("1.0", {{"bin/game.exe", *game}, {"data/a.pak", "first"}});
  sign(studio, served());
  auto installed = runAndWait(keyedDownload(studio), {"morvane://play"}, 60s);
  ASSERT_TRUE(installed);
  ASSERT_TRUE(test::waitForRecord(record, 90s)) << log();
  ASSERT_TRUE(waitUntilHomeIsFree()) << log();
  ASSERT_TRUE(os::removeFile(record));
  const std::string data = home + "\\Game\\data\\a.pak";
  ASSERT_EQ(os::readFile(data).value_or(""), "first");

  // 1.1, signed, then one byte of it changed on the way.
  publish("1.1", {{"bin/game.exe", *game}, {"data/a.pak", "second"}});
  std::string manifest = served();
  sign(studio, manifest);
  manifest[manifest.find("1.1")] = '7';
  ASSERT_TRUE(os::writeFile(siteRoot() + "/api/v1/game/manifest", manifest, 0644));
  auto refused = runAndWait(home + "\\MorvaneLauncher.exe", {"morvane://play"}, 90s);
  ASSERT_TRUE(refused) << "the launcher did not end";
  EXPECT_FALSE(os::statFile(record)) << "the game was started";
  EXPECT_EQ(os::readFile(data).value_or(""), "first");
  EXPECT_NE(log().find("Не получилось проверить обновления: подпись описания версии не сходится"),
            std::string::npos)
      << log();
}

}  // namespace
}  // namespace morvane
