/*
 * Serves HTTP on a loopback port with one accepting thread and one worker thread per connection.
 * The accepting thread records each socket and starts its worker, which reads request heads, logs
 * them, picks a handler by path and lets it write the answer through PlainReply. Waits on a
 * connection come back in short steps to look at the stopping flag. Routes, the request log,
 * workers and open sockets share one mutex, and handlers run outside it.
 */
#include "tests/wine/support/plain_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace morvane::test {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "PlainServer: %s failed (%d)\n", what, WSAGetLastError());
  std::abort();
}

void startWinsock() {
  // A local static is initialised once even when several threads arrive together, so later servers
  // skip WSAStartup.
  static const bool started = [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) die("WSAStartup");
    return true;
  }();
  (void)started;
}

// Whether the socket has something to read, checked until the server stops (or `until`).
bool readable(
    uintptr_t socket, const std::atomic<bool>& stopping,
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max()) {
  while (!stopping.load() && std::chrono::steady_clock::now() < until) {
    // select overwrites the set, so it is filled anew on each turn; Winsock ignores select's first
    // argument.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(socket), &set);
    timeval wait{0, 50 * 1000};
    const int n = ::select(0, &set, nullptr, nullptr, &wait);
    if (n < 0) return false;
    // A connection the peer has ended counts as readable too; the recv that follows tells the two
    // apart.
    if (n > 0) return true;
  }
  return false;
}

// Whether the socket can take more bytes, checked until the server stops.
bool writable(uintptr_t socket, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(socket), &set);
    timeval wait{0, 50 * 1000};
    const int n = ::select(0, nullptr, &set, nullptr, &wait);
    if (n < 0) return false;
    if (n > 0) return true;
  }
  return false;
}

}  // namespace

bool PlainReply::send(std::string_view bytes) {
  // In slices, each once the socket has room: a client that stops reading but keeps its
  // connection would otherwise hold a blocked send, and the server's stop, for ever.
  constexpr size_t slice = 4096;
  while (!bytes.empty()) {
    if (!writable(socket_, stopping_)) return false;
    // send may take less than it was offered, so the view advances by n: 10000 bytes go out as
    // 4096, 4096 and 1808 when each slice is taken whole.
    const int n = ::send(static_cast<SOCKET>(socket_), bytes.data(),
                         static_cast<int>(std::min(bytes.size(), slice)), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool PlainReply::answer(int code, std::string_view reason, std::string_view body,
                        std::string_view extraHeaders) {
  std::string head = "HTTP/1.1 " + std::to_string(code);
  if (!reason.empty()) head += " " + std::string(reason);
  head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  // Each extra header has to bring its own CRLF, since the blank line that ends the head follows
  // directly.
  head += extraHeaders;
  head += "\r\n";
  return send(head) && send(body);
}

void PlainReply::pause(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stopping_.load() && std::chrono::steady_clock::now() < until) Sleep(10);
}

bool PlainReply::waitUntilGone(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Readable: either more bytes (the client is still there) or its end.
  while (readable(socket_, stopping_, until)) {
    char byte;
    // Peeking leaves the byte in place for serve to read later. 0 is an orderly close and a
    // negative result a broken connection; both mean the client is gone.
    if (::recv(static_cast<SOCKET>(socket_), &byte, 1, MSG_PEEK) <= 0) return true;
    // While unread bytes remain select returns at once, so this keeps the loop from spinning.
    Sleep(10);
  }
  return false;
}

PlainServer::PlainServer() {
  startWinsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one, for url().
  address.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (::listen(s, 16) != 0) die("listen");
  int length = sizeof address;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) die("getsockname");
  port_ = ntohs(address.sin_port);
  listener_ = s;
  // Started last, because the thread uses listener_ at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

PlainServer::~PlainServer() {
  // The order matters: with the flag set, closing the listener ends accept, and once the acceptor
  // is joined no new worker can appear. Only then is the list of workers complete.
  stopping_ = true;
  ::closesocket(static_cast<SOCKET>(listener_));
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(mutex_);
    for (uintptr_t s : open_) ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
    // Moved out so that the joins happen without the lock: each worker takes mutex_ on its way out
    // and would otherwise never finish.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string PlainServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void PlainServer::on(const std::string& path, PlainHandler handler) {
  std::lock_guard guard(mutex_);
  routes_[path] = std::move(handler);
}

std::vector<PlainRequest> PlainServer::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

void PlainServer::acceptLoop() {
  for (;;) {
    SOCKET s = ::accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    std::lock_guard guard(mutex_);
    // Catches a connection accepted just as the server stops, which gets no worker.
    if (stopping_) {
      ::closesocket(s);
      return;
    }
    // Recorded before its worker starts, so the destructor can shut the socket down and the worker
    // finds it to remove.
    open_.push_back(s);
    workers_.emplace_back([this, s] { serve(s); });
  }
}

// Shuts only the sending half, so the client sees the end of the answer. The handle stays valid
// until serve notices closed_ and closes it.
void PlainReply::close() {
  ::shutdown(static_cast<SOCKET>(socket_), SD_SEND);
  closed_ = true;
}

void PlainServer::serve(uintptr_t socket) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Waits in short steps: a client that keeps its connection for reuse must not keep
      // the server from stopping.
      if (!readable(socket, stopping_)) {
        end = std::string::npos;
        break;
      }
      const int n = ::recv(static_cast<SOCKET>(socket), chunk, sizeof chunk, 0);
      if (n <= 0) {
        end = std::string::npos;
        break;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (end == std::string::npos) break;
    PlainRequest request;
    request.head = buffer.substr(0, end + 4);
    // Bytes past the blank line stay in the buffer, so a request sent right behind this one is
    // handled on the next turn.
    buffer.erase(0, end + 4);
    // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/a?x=1", and the path is "/a".
    const size_t first = request.head.find(' ');
    const size_t second = request.head.find(' ', first + 1);
    request.target = request.head.substr(first + 1, second - first - 1);
    const std::string path = request.target.substr(0, request.target.find('?'));
    PlainHandler handler;
    {
      // The handler is copied out so that it runs unlocked: it may stall without holding up other
      // connections, and may call on() or requests() itself.
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      auto it = routes_.find(path);
      if (it != routes_.end()) handler = it->second;
    }
    PlainReply reply(socket, stopping_);
    if (handler) {
      handler(request, reply);
    } else {
      reply.answer(404, "Not Found", "not found");
    }
    if (stopping_ || reply.closed()) break;
  }
  // Held through the close as well, so the destructor cannot shut down a handle that is already
  // closed.
  std::lock_guard guard(mutex_);
  open_.erase(std::remove(open_.begin(), open_.end(), socket), open_.end());
  ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace morvane::test
