// The running launcher's side of the hand-over: it listens on the home's channel for the
// launchers started after it, for as long as it owns the home. Each message is either
// empty (come forward) or a link; a link is taken only in the form chooseLink picks from
// a command line, and it goes nowhere but into the game's arguments, never through a
// shell.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.hpp"
#include "os/home_channel.hpp"

namespace morvane {

// The answers a later launcher reads.
inline constexpr std::string_view linkTaken = "taken";      // it is in good hands; end
inline constexpr std::string_view linkLater = "later";      // this one is ending; take the home
inline constexpr std::string_view linkRefused = "refused";  // not a link; end
// No real link comes near it; a Windows command line cannot hold much more.
inline constexpr size_t linkLimit = size_t{64} * 1024;
// How long a sender may take over its message; the inbox serves one sender at a time.
inline constexpr auto linkReadTimeout = std::chrono::seconds(2);

// Whether `message` may come over the channel: empty, or a link without NUL bytes.
bool acceptableHandOver(std::string_view message);

class LinkInbox {
 public:
  // Runs on the inbox's own task for each acceptable message; true when the launcher has
  // taken it, false when it is ending and the sender must take the home itself.
  using Take = std::function<bool(const std::string& link)>;

  // Listens on the channel of the home `root`, which the caller's lock holds.
  static Result<std::unique_ptr<LinkInbox>> open(const std::string& root, Take take);
  LinkInbox(const LinkInbox&) = delete;
  LinkInbox& operator=(const LinkInbox&) = delete;
  ~LinkInbox() { close(); }

  // Stops listening and waits for the inbox's task; once it returns, no sender reaches
  // this process any more. Not from `take`.
  void close();

 private:
  LinkInbox(os::ChannelListener listener, Take take);
  void serve(std::stop_token stop);
  void answer(os::ChannelPeer& peer);

  os::ChannelListener listener_;
  Take take_;
  std::jthread task_;  // last: started once everything it uses is in place
};

}  // namespace morvane
