// The home's channel between two launchers: a message and its answer across processes,
// bounded in size and time, open to the same user only, and a socket left by a killed
// listener neither hangs a sender nor keeps the next listener out.
#include "os/home_channel.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "os/linux/fd.hpp"
#include "os/os.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::os {
namespace {

using namespace std::chrono_literals;

// Runs a listener on a thread of the test and sends to it from the same process, from a child or
// over a bare socket. The two sides share only the home directory, where the listener's
// launcher.sock appears. Echo loops through accept, receive and answer until it is stopped, and
// sendOverChannel delivers one message and returns the answer to it. This limit is the longest
// message Echo reads, in bytes, and a message of exactly this size still passes.
constexpr size_t limit = 64;

// A listener on a task of the test: answers each message with "got:" and the message, or
// with "error:" and the reason it was not read.
class Echo {
 public:
  // The socket is listening before the task starts, so a sender may connect as soon as the
  // constructor returns. ASSERT macros cannot be used in a constructor, hence EXPECT and a plain
  // return, which leaves the object without a task.
  Echo(const std::string& root, std::chrono::milliseconds readTimeout = 10s) {
    auto listening = ChannelListener::listen(root);
    EXPECT_TRUE(listening) << listening.error().message();
    if (!listening) return;
    listener_ = std::move(*listening);
    task_ = std::jthread([this, readTimeout](std::stop_token stop) {
      // Peers are served one after another, so a silent one holds up the next for as long as
      // readTimeout.
      for (;;) {
        // A stop request makes accept return an error, which is the way out of the loop.
        auto peer = listener_.accept(stop);
        if (!peer) return;
        auto message = peer->receive(limit, readTimeout);
        (void)peer->answer(
            message ? "got:" + *message
                    : "error:" + std::string(is(message.error(), errc::too_large) ? "too_large"
                                             : is(message.error(), errc::not_responding)
                                                 ? "not_responding"
                                                 : "other"));
      }
    });
  }

 private:
  ChannelListener listener_;
  // Declared after listener_ so that it is destroyed first: the jthread asks for a stop and joins
  // while the listener it uses still exists. The other order would destroy the listener under the
  // running task.
  std::jthread task_;
};

// Sends from another process; 0 when the answer was `expected`.
int sendFromAnotherProcess(const std::string& root, const std::string& message,
                           const std::string& expected) {
  // A check that failed inside the child would not count in this process, so the outcome travels
  // back as the exit code.
  return test::inChild([&] {
           auto answer = sendOverChannel(root, message, 10s);
           return answer && *answer == expected ? 0 : 1;
         })
      .exitCode;
}

TEST(HomeChannelTest, AMessageFromAnotherProcessGetsItsAnswer) {
  test::TempDir home;
  Echo echo(home.path());
  const std::string link = "morvane://play?token=a b&кто=игрок";
  EXPECT_EQ(sendFromAnotherProcess(home.path(), link, "got:" + link), 0);
  // An empty message is still a message and gets an answer.
  EXPECT_EQ(sendFromAnotherProcess(home.path(), "", "got:"), 0);
  struct stat st{};
  ASSERT_EQ(::stat(home.file("launcher.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HomeChannelTest, AMessageOverTheLimitIsRefusedUnread) {
  test::TempDir home;
  Echo echo(home.path());
  const std::string atLimit(limit, 'a');
  auto answer = sendOverChannel(home.path(), atLimit, 10s);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "got:" + atLimit);
  answer = sendOverChannel(home.path(), std::string(1 << 20, 'b'), 10s);
  // The listener answers without reading the body; the sender may find the connection
  // closed under its write instead of the answer.
  if (answer) {
    EXPECT_EQ(*answer, "error:too_large");
  }
  // The refusal concerned one connection only; the listener goes on to serve the next.
  answer = sendOverChannel(home.path(), "after", 10s);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "got:after");
}

TEST(HomeChannelTest, ASenderThatSaysNothingDoesNotHoldTheListener) {
  test::TempDir home;
  // Far shorter than the 10 s the next sender allows, so the silent connection is given up in good
  // time.
  Echo echo(home.path(), 300ms);
  Fd silent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = home.file("launcher.sock");
  // Strictly less, because the copy below also takes the terminating zero.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char answer[64] = {};
  const ssize_t n = ::read(silent.get(), answer, sizeof answer);
  // A failed or empty read becomes an empty string, which the comparison reports.
  EXPECT_EQ(std::string(answer, n > 0 ? static_cast<size_t>(n) : 0), "error:not_responding");
  auto next = sendOverChannel(home.path(), "next", 10s);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(*next, "got:next");
}

TEST(HomeChannelTest, NobodyListeningIsAnErrorAtOnce) {
  test::TempDir home;
  auto answer = sendOverChannel(home.path(), "morvane://x", 10s);
  ASSERT_FALSE(answer);
  // No socket file exists in a fresh home, which gives a different error from a file whose
  // listener has died.
  EXPECT_TRUE(is(answer.error(), std::errc::no_such_file_or_directory)) << answer.error().message();
}

TEST(HomeChannelTest, TheSocketOfAKilledListenerIsRefusedThenTakenOver) {
  test::TempDir home;
  // SIGKILL runs no destructors, so the socket file stays behind. Codes 2 and 3 would mean that
  // listening failed or that the signal did not end the child; -1 below stands for a child that
  // never exited by itself.
  const auto killed = test::inChild([&] {
    auto listening = ChannelListener::listen(home.path());
    if (!listening) return 2;
    ::raise(SIGKILL);
    return 3;
  });
  ASSERT_EQ(killed.exitCode, -1);
  ASSERT_TRUE(home.exists("launcher.sock")) << "the killed listener left its socket";

  auto answer = sendOverChannel(home.path(), "morvane://x", 10s);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(is(answer.error(), std::errc::connection_refused)) << answer.error().message();

  {
    // The inner scope ends the listener before the last check looks for its socket. Listening has
    // to succeed although the old file is still in place.
    Echo echo(home.path());
    answer = sendOverChannel(home.path(), "morvane://x", 10s);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "got:morvane://x");
  }
  EXPECT_FALSE(home.exists("launcher.sock")) << "a listener that ends removes its socket";
}

TEST(HomeChannelTest, ALongHomePathWorksAsAShortOne) {
  test::TempDir base;
  // These 251 characters are more than sun_path can hold on Linux, so the socket's full path does
  // not fit into an address. Each directory name stays under the usual limit of 255 bytes.
  const std::string home = base.file(std::string(150, 'h') + "/" + std::string(100, 'g'));
  ASSERT_TRUE(makeDirs(home));
  Echo echo(home);
  EXPECT_EQ(sendFromAnotherProcess(home, "morvane://long", "got:morvane://long"), 0);
}

TEST(HomeChannelTest, AnotherUserCannotReachIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir home;
  // Opens the home directory to other users, so that its own mode is not what keeps the foreign
  // sender out.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  Echo echo(home.path());
  const auto foreign = test::inChild([&] {
    // The group has to change first: once setuid has given up root, setgid to another group is no
    // longer permitted. Code 2 keeps a failed switch apart from a message that went through.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    auto answer = sendOverChannel(home.path(), "morvane://stolen", 10s);
    return answer ? 1 : 0;
  });
  EXPECT_EQ(foreign.exitCode, 0) << "another user's message went through";
  // The foreign attempt must not have ended the listener for its own user.
  auto mine = sendOverChannel(home.path(), "mine", 10s);
  ASSERT_TRUE(mine) << mine.error().message();
  EXPECT_EQ(*mine, "got:mine");
}

TEST(HomeChannelTest, AcceptEndsWhenAskedToStop) {
  test::TempDir home;
  auto listening = ChannelListener::listen(home.path());
  ASSERT_TRUE(listening) << listening.error().message();
  std::stop_source stop;
  std::optional<Result<ChannelPeer>> accepted;
  // The stop may arrive before accept begins or while it waits, and accept has to return in both
  // cases. The result is read only after join, so accepted needs no lock.
  std::thread waiting([&] { accepted.emplace(listening->accept(stop.get_token())); });
  stop.request_stop();
  waiting.join();
  ASSERT_TRUE(accepted);
  ASSERT_FALSE(*accepted);
  EXPECT_TRUE(is(accepted->error(), errc::canceled));
}

}  // namespace
}  // namespace morvane::os
