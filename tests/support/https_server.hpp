// An HTTP(S) server on 127.0.0.1 inside the test process, for tests that need a real site
// and tests that need a site that misbehaves on purpose.
//
// It speaks HTTP/1.1 over its own sockets (OpenSSL for TLS, a certificate issued at test
// time by TestCa), so a handler controls every byte: a status line without a reason, a
// body shorter than its Content-Length, a connection reset after N bytes, a stall. Every
// request is recorded before its handler runs, so a test can check what was asked even
// when the handler never answers.
//
//   HttpsServer site;
//   const std::string sha = site.serveBlob("hello");
//   site.serveManifest(R"({"version":"1","executable":"game.exe","files":[]})");
//   site.on("/flaky", respond::sequence({respond::status(503, ""), respond::ok("fine")}));
//   ... site.url() is "https://127.0.0.1:<port>", site.caFile() the CA to trust.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane::test {

class TestCa;

struct Header {
  std::string name;
  std::string value;
};

// One request as the server received it.
struct Request {
  std::string method;
  std::string target;  // path and query as sent: "/api/v1/game/manifest?channel=beta"
  std::string path;    // the target up to "?"
  std::string query;   // after "?", empty when there is none
  std::vector<Header> headers;
  std::chrono::steady_clock::time_point at;  // when its head had been read
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
  int count = 0;       // 1 for the first request its route received, 2 for the next, ...

  // The first header of that name (letter case ignored); empty when there is none.
  std::string header(std::string_view name) const;
};

class Connection;

// The server's side of one exchange. Every call writes straight to the socket and
// returns false once the client is gone; handlers may ignore that and simply return.
class Reply {
 public:
  explicit Reply(Connection& connection) : connection_(connection) {}

  // "HTTP/1.1 <code> <reason>" and the headers. `reason` may be empty (the line then
  // ends right after the code). A negative `contentLength` sends no Content-Length and
  // closes the connection after the body, which then ends the body.
  bool head(int code, std::string_view reason, int64_t contentLength,
            const std::vector<Header>& headers = {});
  bool body(std::string_view bytes);
  // Bytes exactly as given, for heads no well-behaved server would send.
  bool raw(std::string_view bytes);
  // Ends the connection at once with a TCP reset and no TLS close_notify.
  void reset();
  // Closes the connection in good order after what was written.
  void close();
  // Sleeps for `d`; false (early) when the server is stopping.
  bool pause(std::chrono::milliseconds d);
  // Sends nothing until the client closes the connection or the server stops.
  void hold();

 private:
  friend class HttpsServer;
  Connection& connection_;
  bool headSent_ = false;
  bool keepAlive_ = false;
  int64_t remaining_ = 0;  // body bytes the head promised and not yet sent
};

using Handler = std::function<void(const Request&, Reply&)>;

// Handlers for the usual answers and the usual faults.
namespace respond {
// 200 OK with the body and a Content-Length.
Handler ok(std::string body, std::vector<Header> headers = {});
// Any status; an empty `reason` sends a status line without one.
Handler status(int code, std::string reason, std::string body = "");
// `code` (301, 302, 307, ...) with a Location header.
Handler redirect(int code, std::string location);
// Writes `bytes` unchanged, then closes the connection.
Handler raw(std::string bytes);
// 200 with a Content-Length of `declared`, then `body` (shorter or longer), then a close.
Handler declaredLength(int64_t declared, std::string body);
// 200 without Content-Length; the body ends when the connection closes.
Handler unsized(std::string body);
// 200 with the whole body's Content-Length, `n` bytes of it, then a TCP reset.
Handler resetAfter(std::string body, size_t n);
// 200 with the whole body's Content-Length, `n` bytes of it, then silence until the
// client goes away or the server stops.
Handler stallAfter(std::string body, size_t n);
// Reads the request and never answers.
Handler stallBeforeHead();
// 200 with the body sent `chunk` bytes at a time, `interval` apart.
Handler slow(std::string body, size_t chunk, std::chrono::milliseconds interval);
// The n-th request of the route is answered by handlers[n-1]; the last one repeats.
Handler sequence(std::vector<Handler> handlers);
}  // namespace respond

struct ServerOptions {
  bool tls = true;
  // The authority that issues the server's certificate; TestCa::shared() when null.
  const TestCa* ca = nullptr;

  static ServerOptions plainHttp() { return {false, nullptr}; }
  static ServerOptions issuedBy(const TestCa& ca) { return {true, &ca}; }
};

class HttpsServer {
 public:
  explicit HttpsServer(ServerOptions options = {});
  // Stops the server: open connections are shut, handlers waiting in pause() or hold()
  // return, every thread is joined.
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const noexcept { return port_; }
  // "https://127.0.0.1:<port>" ("http://" in plain mode), without a trailing slash.
  std::string url() const;
  // url() followed by `target`, which starts with "/".
  std::string url(std::string_view target) const;
  // The PEM file of the authority that issued the server's certificate.
  const std::string& caFile() const;

  // Routes. A request is matched on its path (the query is ignored): an exact route
  // first, then the longest prefix route. Unmatched requests get 404 Not Found.
  // Setting a route again replaces it and restarts its request count.
  void on(const std::string& path, Handler handler);
  void onPrefix(const std::string& prefix, Handler handler);

  // 200 with `content` at /game/blobs/<its SHA-256>; returns the digest.
  std::string serveBlob(const std::string& content);
  // 200 with `body` at /api/v1/game/manifest.
  void serveManifest(const std::string& body);
  // Files of `dir` under `prefix`: "<prefix><name>" answers the file's bytes, read at
  // request time, or 404 when there is no such file.
  void serveFolder(const std::string& prefix, const std::string& dir);

  // What was received, in arrival order.
  std::vector<Request> requests() const;
  // The requests whose path is `path`.
  std::vector<Request> requests(std::string_view path) const;
  size_t requestCount(std::string_view path) const;
  // The most requests that were being handled at the same moment.
  int maxInFlight() const;
  // Connections accepted so far (a client that reuses connections keeps this low).
  int connections() const;

  void stop();

 private:
  friend class Connection;
  struct Route {
    Handler handler;
    int count = 0;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void acceptLoop();
  void serveConnection(int fd, int id, const std::shared_ptr<std::atomic<bool>>& done);
  Handler route(Request& request);
  void record(const Request& request);
  void finished();
  void reap(bool all);
  bool stopping() const noexcept { return stopping_.load(); }
  bool waitStop(std::chrono::milliseconds d);
  void untrack(int fd);

  ServerOptions options_;
  const TestCa* ca_ = nullptr;
  void* sslCtx_ = nullptr;  // SSL_CTX*, kept opaque so tests need no OpenSSL headers
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable stopped_;
  std::map<std::string, Route, std::less<>> exact_;
  std::map<std::string, Route, std::less<>> prefixes_;
  std::vector<Request> requests_;
  std::vector<int> openFds_;
  std::vector<Worker> workers_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
  int connections_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, read and released at once).
int unusedPort();

}  // namespace morvane::test
