// The running launcher's inbox: what a later launcher sends reaches the launcher only when
// it is a link as the command line would give one, and the answer says what became of it.
#include "launcher/link_inbox.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "os/home_channel.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST(LinkInboxTest, OnlyLinksAndTheRequestToComeForwardPass) {
  struct Case {
    std::string message;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"morvane://", true},
      {"MorVane://play?token=a b", true},
      {"morvane:/play", false},
      {" morvane://play", false},
      {"https://example.com", false},
      {std::string("morvane://a\0b", 13), false},
      {"morvane://" + std::string(linkLimit - 10, 'x'), true},
      {"morvane://" + std::string(linkLimit - 9, 'x'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptableHandOver(c.message), c.passes) << c.message.substr(0, 40);
  }
}

TEST(LinkInboxTest, AnswersSayWhatBecameOfTheMessage) {
  test::TempDir home;
  std::mutex mu;
  std::vector<std::string> taken;
  bool ending = false;
  auto inbox = LinkInbox::open(home.path(), [&](const std::string& link) {
    std::lock_guard lock(mu);
    if (ending) return false;
    taken.push_back(link);
    return true;
  });
  ASSERT_TRUE(inbox) << inbox.error().message();

  auto send = [&](const std::string& message) {
    auto answer = os::sendOverChannel(home.path(), message, 10s);
    return answer ? *answer : "error: " + answer.error().message();
  };
  EXPECT_EQ(send("morvane://play?server=Север"), linkTaken);
  EXPECT_EQ(send(""), linkTaken);
  EXPECT_EQ(send("https://elsewhere; rm -rf ~"), linkRefused);
  // Refused unread: the sender may find the connection reset under its write instead.
  EXPECT_NE(send("morvane://" + std::string(linkLimit, 'x')), linkTaken);
  {
    std::lock_guard lock(mu);
    ending = true;
  }
  EXPECT_EQ(send("morvane://late"), linkLater);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(taken, (std::vector<std::string>{"morvane://play?server=Север", ""}));
  }

  (*inbox)->close();
  EXPECT_FALSE(home.exists("launcher.sock"));
  auto afterClose = os::sendOverChannel(home.path(), "morvane://x", 10s);
  EXPECT_FALSE(afterClose) << "nobody listens once the inbox is closed";
}

}  // namespace
}  // namespace morvane
