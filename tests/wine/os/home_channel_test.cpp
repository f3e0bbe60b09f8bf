// The home's lock (LockFileEx) and channel (a named pipe of this user) on Windows: one
// holder at a time, a message and its answer, bounded in size, and the name free again
// for the next listener once one has ended. (Wine does not enforce a pipe's first
// instance, so a second listener on a name is not tested here; only the lock's holder
// ever listens.)
#include "os/home_channel.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "os/home_lock.hpp"
#include "os/os.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::os {
namespace {

using namespace std::chrono_literals;

constexpr size_t limit = 64;

TEST(WindowsHomeLock, OneHolderAtATimeUntilItLetsGo) {
  test::TempDir dir;
  const std::string path = dir.file("launcher.lock");
  auto held = HomeLock::take(path);
  ASSERT_TRUE(held) << held.error().message();
  auto second = HomeLock::take(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(is(second.error(), errc::home_busy)) << second.error().message();
  held->release();
  auto again = HomeLock::take(path);
  EXPECT_TRUE(again) << again.error().message();
}

// Answers each message with "got:" and the message, or "error:too_large".
class Echo {
 public:
  explicit Echo(const std::string& root) {
    auto listening = ChannelListener::listen(root);
    EXPECT_TRUE(listening) << listening.error().message();
    if (!listening) return;
    listener_ = std::move(*listening);
    task_ = std::jthread([this](std::stop_token stop) {
      for (;;) {
        auto peer = listener_.accept(stop);
        if (!peer) return;
        auto message = peer->receive(limit, 10s);
        (void)peer->answer(message                                ? "got:" + *message
                           : is(message.error(), errc::too_large) ? "error:too_large"
                                                                  : "error:other");
      }
    });
  }

 private:
  ChannelListener listener_;
  std::jthread task_;
};

TEST(WindowsHomeChannel, AMessageGetsItsAnswerAndAnOversizedOneIsRefused) {
  test::TempDir home;
  Echo echo(home.path());
  const std::string link = "morvane://play?token=a b&кто=игрок";
  auto answer = sendOverChannel(home.path(), link, 10s);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "got:" + link);
  answer = sendOverChannel(home.path(), std::string(limit + 1, 'x'), 10s);
  if (answer) {
    EXPECT_EQ(*answer, "error:too_large");
  }
  answer = sendOverChannel(home.path(), "", 10s);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "got:");
}

TEST(WindowsHomeChannel, EachHomeHasItsOwnChannelFreeAgainOnceItsListenerEnds) {
  test::TempDir one;
  test::TempDir other;
  {
    Echo echo(one.path());
    auto elsewhere = sendOverChannel(other.path(), "morvane://x", 10s);
    EXPECT_FALSE(elsewhere) << "another home's channel answered";
  }
  // The first listener has ended: nobody answers, and the name is free for the next one.
  auto nobody = sendOverChannel(one.path(), "morvane://x", 10s);
  EXPECT_FALSE(nobody);
  Echo next(one.path());
  auto answer = sendOverChannel(one.path(), "morvane://x", 10s);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "got:morvane://x");
}

TEST(WindowsHomeChannel, AcceptEndsWhenAskedToStop) {
  test::TempDir home;
  auto listening = ChannelListener::listen(home.path());
  ASSERT_TRUE(listening) << listening.error().message();
  std::stop_source stop;
  std::optional<Result<ChannelPeer>> accepted;
  std::thread waiting([&] { accepted.emplace(listening->accept(stop.get_token())); });
  stop.request_stop();
  waiting.join();
  ASSERT_TRUE(accepted);
  ASSERT_FALSE(*accepted);
  EXPECT_TRUE(is(accepted->error(), errc::canceled));
}

}  // namespace
}  // namespace morvane::os
