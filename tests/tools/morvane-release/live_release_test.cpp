// Whatever makes a release live (publish, signed or not, and rollback) dates the manifest
// and signature it puts in place past the second of the ones they replace: nginx's
// validators count whole seconds, and an edge that revalidates would keep serving a
// replaced file of the same second and length. Steps that follow each other at once, as a
// studio's script runs them.
#include "tools/morvane-release/live_release.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "os/os.hpp"
#include "tests/support/test_signer.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tools/morvane-release/rollback.hpp"

namespace morvane::test {
namespace {

using std::chrono::floor;
using std::chrono::seconds;

class LiveReleaseTest : public SiteFixture {
 protected:
  std::optional<std::chrono::sys_seconds> secondOf(const std::string& path) const {
    auto info = os::statFile(path);
    if (!info) return std::nullopt;
    return floor<seconds>(info->modTime);
  }

  void publishAs(const std::string& version, bool sign) {
    auto o = options(version);
    if (sign) o.signKey = key;
    auto report = tool::publish(o);
    ASSERT_TRUE(report.has_value()) << report.error().message();
  }

  const TestSigner studio;
  const std::string key = dir.write("studio.pem", studio.privatePem());
};

TEST_F(LiveReleaseTest, AReplacedManifestOrSignatureGetsALaterSecond) {
  put("bin/game.exe", "game");
  put("data/a.pak", "first");
  publishAs("1.0", true);
  const struct {
    const char* what;
    std::function<void()> step;
    bool signedAfter;
  } steps[] = {
      {"a signed publish of the same length",
       [&] {
         put("data/a.pak", "again");
         publishAs("1.1", true);
       },
       true},
      {"a rollback",
       [&] {
         auto back = tool::rollback(tool::RollbackOptions{site(), "1.0", "", key});
         ASSERT_TRUE(back.has_value()) << back.error().message();
       },
       true},
      {"an unsigned publish", [&] { publishAs("1.2", false); }, false},
  };
  const std::string manifest = tool::manifestFile(site(), "");
  const std::string signature = tool::signatureFile(site(), "");
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const auto manifestBefore = secondOf(manifest);
    const auto signatureBefore = secondOf(signature);
    const auto lengthBefore = os::statFile(manifest)->size;
    ASSERT_TRUE(manifestBefore && signatureBefore);
    s.step();
    const auto manifestAfter = secondOf(manifest);
    ASSERT_TRUE(manifestAfter);
    EXPECT_GT(*manifestAfter, *manifestBefore);
    EXPECT_EQ(os::statFile(manifest)->size, lengthBefore) << "only the time tells the two apart";
    if (s.signedAfter) {
      const auto signatureAfter = secondOf(signature);
      ASSERT_TRUE(signatureAfter);
      EXPECT_GT(*signatureAfter, *signatureBefore);
    } else {
      EXPECT_FALSE(os::statFile(signature)) << "the old signature signs nothing served";
    }
  }
}

}  // namespace
}  // namespace morvane::test
