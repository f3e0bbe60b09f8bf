#include "os/home_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "os/channel_frame.hpp"
#include "os/linux/fd.hpp"
#include "os/os.hpp"

namespace morvane::os {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* socketName = "launcher.sock";
constexpr auto answerTimeout = std::chrono::seconds(2);

// sun_path holds 108 bytes and a home's path may be longer, so the socket is named
// through a descriptor of the home folder: "/proc/self/fd/N/launcher.sock".
struct SocketAddress {
  // Must stay open as long as `addr` is used, because the path in `addr` goes through this
  // descriptor's number.
  Fd dir;
  sockaddr_un addr{};
  socklen_t length = 0;
  std::string shown;  // the socket's real path, for messages
};

Result<SocketAddress> addressIn(const std::string& root) {
  SocketAddress a;
  a.shown = joinPath(root, socketName);
  a.dir = Fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!a.dir.valid()) return fail(errnoError(errno, "open", root));
  const std::string name = "/proc/self/fd/" + std::to_string(a.dir.get()) + "/" + socketName;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, name.data(), name.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return a;
}

// The kernel supplies these credentials, not the peer. A failed query counts as another user.
bool sameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

Error tooSlow(const std::string& what) {
  return makeError(errc::not_responding, what + ": no answer in time");
}

// Waits until `fd` is ready for `events`, at most until `deadline`.
Status waitFor(int fd, short events, Clock::time_point deadline, const std::string& what) {
  for (;;) {
    // The cast drops fractions, so 0.9 ms left becomes 0 and counts as expired. The rest is
    // computed anew on each pass, so interrupted polls do not extend the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail(tooSlow(what));
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    // An error or a hang-up also makes poll return 1; the send or recv that follows reports it.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return fail(errnoError(errno, "poll", what));
  }
}

Status writeAll(int fd, std::string_view data, Clock::time_point deadline,
                const std::string& what) {
  while (!data.empty()) {
    auto ready = waitFor(fd, POLLOUT, deadline, what);
    if (!ready) return ready;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process. A send may take only part of the data, and the rest goes out on later
    // passes.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return fail(errnoError(errno, "write", what));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Reads up to `size` bytes; fewer only when the other side closed.
Result<size_t> readUpTo(int fd, char* out, size_t size, Clock::time_point deadline,
                        const std::string& what) {
  size_t got = 0;
  while (got < size) {
    auto ready = waitFor(fd, POLLIN, deadline, what);
    if (!ready) return fail(ready.error());
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    // End of stream is no error here: the caller learns of it from a count below `size`.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return fail(errnoError(errno, "read", what));
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

struct ChannelListener::Impl {
  SocketAddress address;
  Fd socket;
  Fd wake;  // an eventfd that a stop request makes readable
};

struct ChannelPeer::Impl {
  Fd socket;
  std::string shown;
};

ChannelListener::ChannelListener() = default;
ChannelListener::ChannelListener(ChannelListener&&) noexcept = default;
ChannelListener& ChannelListener::operator=(ChannelListener&&) noexcept = default;
ChannelListener::~ChannelListener() { close(); }

Result<ChannelListener> ChannelListener::listen(const std::string& root) {
  auto address = addressIn(root);
  if (!address) return fail(address.error());
  auto impl = std::make_unique<Impl>();
  impl->address = std::move(*address);
  const int dir = impl->address.dir.get();
  const std::string& shown = impl->address.shown;
  // The lock is ours, so a socket under the name is a killed launcher's.
  if (::unlinkat(dir, socketName, 0) != 0 && errno != ENOENT) {
    return fail(errnoError(errno, "remove", shown));
  }
  impl->socket = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!impl->socket.valid()) return fail(errnoError(errno, "socket", shown));
  const auto* addr = reinterpret_cast<const sockaddr*>(&impl->address.addr);
  if (::bind(impl->socket.get(), addr, impl->address.length) != 0) {
    return fail(errnoError(errno, "bind", shown));
  }
  // Before listen: no connection is accepted while the mode is still the umask's.
  if (::fchmodat(dir, socketName, 0600, 0) != 0 || ::listen(impl->socket.get(), 16) != 0) {
    const int err = errno;
    // The listen's error is the one reported; a socket left behind is replaced by the next.
    (void)::unlinkat(dir, socketName, 0);
    return fail(errnoError(err, "listen", shown));
  }
  impl->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake.valid()) {
    const int err = errno;
    // The eventfd's error is the one reported; a socket left behind is replaced by the next.
    (void)::unlinkat(dir, socketName, 0);
    return fail(errnoError(err, "eventfd", shown));
  }
  ChannelListener listener;
  listener.impl_ = std::move(impl);
  return listener;
}

Result<ChannelPeer> ChannelListener::accept(std::stop_token stop) {
  const int wake = impl_->wake.get();
  // Runs on the thread that requests the stop, or right here if that has already happened. The
  // eventfd stays readable once written, so a stop between the check below and poll still wakes
  // poll.
  std::stop_callback onStop(stop, [wake] {
    const uint64_t one = 1;
    // Only a full counter refuses, and a full counter wakes the wait all the same.
    (void)!::write(wake, &one, sizeof one);
  });
  for (;;) {
    if (stop.stop_requested()) return fail(makeError(errc::canceled, "channel closed"));
    pollfd p[2] = {{impl_->socket.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError(errno, "poll", impl_->address.shown));
    }
    // Back to the top, where the stop request is seen and ends the wait.
    if (p[1].revents != 0) continue;
    Fd connection(::accept4(impl_->socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.valid()) {
      // The pending connection may vanish between poll and accept4; that costs one pass, not the
      // listener.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return fail(errnoError(errno, "accept", impl_->address.shown));
    }
    // The connection closes as it goes out of scope, and waiting goes on.
    if (!sameUser(connection.get())) continue;
    auto peer = std::make_unique<ChannelPeer::Impl>();
    peer->socket = std::move(connection);
    peer->shown = impl_->address.shown;
    return ChannelPeer(std::move(peer));
  }
}

void ChannelListener::close() noexcept {
  if (!impl_) return;
  // A socket left behind is replaced by the next listener; a closing one cannot report.
  (void)::unlinkat(impl_->address.dir.get(), socketName, 0);
  impl_.reset();
}

ChannelPeer::ChannelPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChannelPeer::ChannelPeer(ChannelPeer&&) noexcept = default;
ChannelPeer& ChannelPeer::operator=(ChannelPeer&&) noexcept = default;
ChannelPeer::~ChannelPeer() = default;

Result<std::string> ChannelPeer::receive(size_t limit, std::chrono::milliseconds timeout) {
  // One deadline for the whole frame, so a peer that trickles bytes cannot stretch it.
  const auto deadline = Clock::now() + timeout;
  const int fd = impl_->socket.get();
  const std::string& shown = impl_->shown;
  return readFrame([&](char* out, size_t size) { return readUpTo(fd, out, size, deadline, shown); },
                   limit, shown);
}

Status ChannelPeer::answer(std::string_view text) {
  auto written = writeAll(impl_->socket.get(), text, Clock::now() + answerTimeout, impl_->shown);
  impl_->socket.reset();
  return written;
}

Result<std::string> sendOverChannel(const std::string& root, std::string_view message,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto address = addressIn(root);
  if (!address) return fail(address.error());
  const std::string& shown = address->shown;
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return fail(errnoError(errno, "socket", shown));
  const auto* addr = reinterpret_cast<const sockaddr*>(&address->addr);
  while (::connect(socket.get(), addr, address->length) != 0) {
    if (errno == EINTR) continue;
    // EAGAIN: the listener's queue is full; it is as busy as one that does not answer.
    if (errno == EAGAIN) return fail(tooSlow(shown));
    return fail(errnoError(errno, "connect", shown));
  }
  // The link may carry the player's token: it goes only to a listener of this user.
  if (!sameUser(socket.get())) {
    return fail(errnoError(EACCES, "connect", shown + " (another user's)"));
  }
  auto sent = writeAll(socket.get(), frameMessage(message), deadline, shown);
  if (!sent) return fail(sent.error());
  std::string answer(channelAnswerLimit, '\0');
  auto got = readUpTo(socket.get(), answer.data(), answer.size(), deadline, shown);
  if (!got) return fail(got.error());
  answer.resize(*got);
  return answer;
}

}  // namespace morvane::os
