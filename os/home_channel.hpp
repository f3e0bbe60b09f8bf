// The home's local channel: the launcher that holds the home's lock listens on it, and a
// launcher started after it sends it one short message (its link) and reads one short
// answer. Only the same user can reach it: on Linux a Unix-domain socket in the home, mode
// 0600, each side checking the other's user id; on Windows a named pipe whose name is
// derived from the user and the home and whose access list admits only that user.
//
// A message travels as a 4-byte little-endian length and its bytes; the answer is the
// bytes the listener writes before it closes the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::os {

class ChannelPeer;

class ChannelListener {
 public:
  ChannelListener();
  ChannelListener(ChannelListener&&) noexcept;
  ChannelListener& operator=(ChannelListener&&) noexcept;
  ~ChannelListener();

  // Listens on the channel of the home `root`. Only the holder of the home's lock may
  // call it: a channel left by a launcher that was killed is taken over.
  static Result<ChannelListener> listen(const std::string& root);

  // Waits for the next sender of this user; errc::canceled once `stop` is requested.
  // Senders of another user are turned away without a word. One task at a time.
  Result<ChannelPeer> accept(std::stop_token stop);

  // Stops listening and removes what listen made; the destructor does it too.
  void close() noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One accepted sender.
class ChannelPeer {
 public:
  ChannelPeer(ChannelPeer&&) noexcept;
  ChannelPeer& operator=(ChannelPeer&&) noexcept;
  ~ChannelPeer();

  // The sender's message. errc::too_large when it announces more than `limit` bytes
  // (nothing more is read), errc::not_responding when it has not arrived whole within
  // `timeout`.
  Result<std::string> receive(size_t limit, std::chrono::milliseconds timeout);
  // Writes `text` as the answer and ends the connection.
  Status answer(std::string_view text);

  struct Impl;
  explicit ChannelPeer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Sends `message` to whoever listens on the channel of the home `root` and gives its
// answer (at most 256 bytes). An error when nobody listens (std::errc::connection_refused
// or no_such_file_or_directory as the platform reports it), when the listener belongs to
// another user, or errc::not_responding when the answer has not come within `timeout`.
Result<std::string> sendOverChannel(const std::string& root, std::string_view message,
                                    std::chrono::milliseconds timeout);

// The most of an answer sendOverChannel reads.
inline constexpr size_t channelAnswerLimit = 256;

}  // namespace morvane::os
