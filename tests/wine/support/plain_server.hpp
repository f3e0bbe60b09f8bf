// A plain HTTP/1.1 server on 127.0.0.1 inside a Windows test program, on Winsock, for the
// WinHTTP client's tests: a handler writes the answer's bytes itself, so it can redirect,
// stall before or in the middle of a body, or answer with any status line.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

struct PlainRequest {
  std::string target;  // path and query as sent
  std::string head;    // the whole request head, for checking its headers
};

// The server's side of one exchange; every call returns false once the client is gone.
class PlainReply {
 public:
  PlainReply(uintptr_t socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}
  bool send(std::string_view bytes);
  // A complete answer with a Content-Length.
  bool answer(int code, std::string_view reason, std::string_view body,
              std::string_view extraHeaders = {});
  // Sleeps for `d`, ending early when the server stops.
  void pause(std::chrono::milliseconds d);
  // Ends the connection after what was sent (a body without a length ends so).
  void close();
  bool closed() const { return closed_; }
  // Sends nothing more until the client hangs up; whether it did within `limit` (a bound
  // for a test that failed, never the thing a test waits for).
  bool waitUntilGone(std::chrono::milliseconds limit);

 private:
  uintptr_t socket_;
  const std::atomic<bool>& stopping_;
  bool closed_ = false;
};

using PlainHandler = std::function<void(const PlainRequest&, PlainReply&)>;

class PlainServer {
 public:
  PlainServer();
  ~PlainServer();
  PlainServer(const PlainServer&) = delete;
  PlainServer& operator=(const PlainServer&) = delete;

  // "http://127.0.0.1:<port>" followed by `target`.
  std::string url(std::string_view target = "") const;
  // An exact path (the query ignored); unmatched paths get 404 Not Found.
  void on(const std::string& path, PlainHandler handler);
  std::vector<PlainRequest> requests() const;

 private:
  void acceptLoop();
  void serve(uintptr_t socket);

  uintptr_t listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, PlainHandler> routes_;
  std::vector<PlainRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<uintptr_t> open_;
};

}  // namespace morvane::test
