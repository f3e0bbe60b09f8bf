// The self-update against a site that sends a launcher build without end: the build goes to
// a file as it comes, never into memory, and stops one byte past its size.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "launcher/selfupdate.hpp"
#include "os/os.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

TEST(SelfUpdateStream, AnEndlessBuildIsRefusedWithinBoundedMemoryAndLeavesNothing) {
  test::trustSharedCa();
  test::HttpsServer site;
  const std::string digest(64, 'b');
  site.on("/game/blobs/" + digest, [](const test::Request&, test::Reply& reply) {
    // No Content-Length is sent, so the headers do not tell the client that the body is too long;
    // only counting the bytes as they arrive can stop it.
    if (!reply.raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    const std::string chunk(1 << 20, 'x');
    // Ends when a write fails, as it does once the client has hung up.
    while (reply.raw(chunk)) {
    }
  });
  test::TempDir dir;
  const paths p = pathsUnder(dir.path());
  const std::string installed = *AppendConfig("the running build", {"https://game.example.org"});
  ASSERT_TRUE(os::writeFile(p.Launcher, installed, 0755));
  Updater updater;
  updater.Site = site.url();
  updater.Dir = p.Game;
  Manifest manifest;
  // Four times what the child may still take.
  manifest.Launcher = File{"MorvaneLauncher", int64_t{256} << 20, digest};

  // The limit set below holds for a whole process, so the update runs in a child and the test
  // process keeps its own memory. Exit code 2 means the limit could not be set up, 3 that the
  // update reported success, 4 that it failed with another error.
  const auto child = test::inChild([&]() -> int {
    auto status = os::readFile("/proc/self/status");
    if (!status) return 2;
    const size_t at = status->find("VmSize:");
    if (at == std::string::npos) return 2;
    const rlim_t spare = rlim_t{64} << 20;
    // VmSize is given in kB: 100000 kB in use makes 102400000 bytes, and the limit lies 64 MiB
    // above that.
    const rlim_t used = std::stoull(status->substr(at + 7)) * 1024;
    const rlimit limit{used + spare, used + spare};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    auto replaced =
        selfUpdate({}, updater, "the running build", {"https://game.example.org"}, p, manifest);
    if (replaced) return 3;
    std::fprintf(stderr, "%s\n", replaced.error().message().c_str());
    return is(replaced.error(), errc::corrupt_file) ? 0 : 4;
  });
  EXPECT_EQ(child.exitCode, 0) << child.err;
  EXPECT_EQ(*os::readFile(p.Launcher), installed);
  auto names = os::listDir(dir.path());
  ASSERT_TRUE(names);
  // The installed file has no dot after its name, so it does not match; a ".new", ".old" or
  // staging file would, even with a dot in front.
  for (const auto& name : *names) {
    EXPECT_EQ(name.find("MorvaneLauncher."), std::string::npos) << name << " left behind";
  }
}

}  // namespace
}  // namespace morvane
