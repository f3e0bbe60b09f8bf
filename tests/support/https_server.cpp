/*
 * Runs a small HTTP/1.1 server on threads: one accepts, and each connection it keeps gets a worker
 * that reads a request, records it and picks its handler under the mutex, then runs that handler
 * with the mutex released. Handlers write through Reply, which counts the promised body bytes and
 * passes the data to Connection, where TLS and plain sockets part ways. The worker reuses a
 * connection only when the reply was complete to the byte. Stopping shuts the sockets down to wake
 * blocked threads, which are then joined.
 */
#include "tests/support/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/test_ca.hpp"

namespace morvane::test {
namespace {

// Tested before each read, not after, so an unfinished head can grow to this plus one 16 KiB chunk
// before it is refused.
constexpr size_t maxHead = size_t{64} * 1024;

// Serves both socket and OpenSSL failures: errno explains the first kind, the OpenSSL error queue
// the second, so one of the two outputs may be unrelated.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "HttpsServer: %s: %s\n", what, std::strerror(errno));
  ERR_print_errors_fp(stderr);
  std::abort();
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters from `b` as `a` has. The
  // casts matter because tolower() is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    die("EVP_Digest");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High four bits first, so the byte 0xa3 becomes "a3".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// A process-wide setting: a client that hangs up while we write must not kill the test
// program with SIGPIPE.
void ignoreSigpipe() {
  // The static's initializer runs once, even when servers are built on several threads. Plain
  // sockets also pass MSG_NOSIGNAL, but SSL_write() offers no such flag, so TLS connections depend
  // on this.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// The caller owns the returned context. It takes its own references to the certificate and key, so
// `id` may go at the end of this function. The certificate is set first, which lets OpenSSL check
// that the key belongs to it.
SSL_CTX* newServerContext(const TestCa& ca) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) die("SSL_CTX_new");
  Identity id = ca.issueServer();
  if (SSL_CTX_use_certificate(ctx, id.cert.get()) != 1) die("SSL_CTX_use_certificate");
  if (SSL_CTX_use_PrivateKey(ctx, id.key.get()) != 1) die("SSL_CTX_use_PrivateKey");
  return ctx;
}

}  // namespace

// One accepted connection: the socket, its TLS state when there is one, and the bytes
// read past the current request's head.
class Connection {
 public:
  Connection(HttpsServer& server, int fd, int id) : server_(server), fd_(fd), id_(id) {}
  ~Connection() {
    // SSL_free() leaves the descriptor open, because SSL_set_fd() does not hand over ownership;
    // untrack() closes it later.
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  bool handshake() {
    // In plain mode ssl_ stays null, and that null is what makes fill(), write() and close() use
    // the bare socket.
    if (server_.sslCtx_ == nullptr) return true;
    ssl_ = SSL_new(static_cast<SSL_CTX*>(server_.sslCtx_));
    if (ssl_ == nullptr) return false;
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      // OpenSSL's error queue belongs to the thread and outlives the failed call, so it is emptied
      // after each failure here; a leftover entry could confuse a later result.
      ERR_clear_error();
      return false;
    }
    return true;
  }

  // Reads one request head; false when the client closed or sent garbage.
  bool readRequest(Request& request) {
    size_t end;
    // Searches before reading, since the previous read may already have brought in the next
    // request; reading first could then block for bytes that never come.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > maxHead || !fill()) return false;
    }
    std::string_view head(buffer_.data(), end);
    // Without header lines the head holds no line break: lineEnd is npos, and substr() then takes
    // the whole head as the request line.
    const size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    // If there was no first space, sp1 + 1 wraps to 0 and this search starts over; the test below
    // rejects the line by sp1 itself.
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // For "/a?b=1", q is 2, the path "/a" and the query "b=1". Without a "?", npos makes the whole
    // target the path.
    const size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
    std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
    while (!rest.empty()) {
      const size_t e = rest.find("\r\n");
      std::string_view h = rest.substr(0, e);
      rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
      const size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      request.headers.push_back(
          {std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1)))});
    }
    // `head` and the views cut from it point into buffer_, so this waits until everything has been
    // copied into the request. The 4 covers the blank line's "\r\n\r\n"; bytes after it stay for
    // the body or the next request.
    buffer_.erase(0, end + 4);
    // A request body (none is expected from a GET) is read and dropped.
    const std::string length = request.header("Content-Length");
    if (!length.empty()) {
      size_t want = std::strtoull(length.c_str(), nullptr, 10);
      while (buffer_.size() < want) {
        if (!fill()) return false;
      }
      buffer_.erase(0, want);
    }
    request.at = std::chrono::steady_clock::now();
    request.connection = id_;
    return true;
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n;
      if (ssl_ != nullptr) {
        // SSL_write() takes its length as an int; sending at most 1 MiB per call keeps the cast in
        // range for a body of any size.
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20));
        n = SSL_write(ssl_, bytes.data(), chunk);
        if (n <= 0) {
          ERR_clear_error();
          return false;
        }
      } else {
        n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      // A call may take only part of the bytes, so the loop goes on with the rest. An empty input
      // writes nothing and counts as success.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void reset() {
    // Lingering switched on with a time of zero takes effect at the ::close() in untrack(), which
    // then discards unsent data and aborts the connection.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(fd_, SHUT_RDWR);
    // Makes the close() that serveConnection() calls at the end do nothing, so no close_notify
    // follows a reset.
    closed_ = true;
  }

  void close() {
    if (closed_) return;
    if (ssl_ != nullptr) {
      // Called once, this sends close_notify without waiting for the client's own. It must precede
      // the shutdown of the write side, after which nothing more can be sent.
      SSL_shutdown(ssl_);
      ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
    closed_ = true;
  }

  bool closed() const noexcept { return closed_; }

  void hold() {
    while (!server_.stopping()) {
      // Waits in slices of 50 ms so that a stop is noticed even while the client stays silent. A
      // client's hang-up also counts as readable.
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (r < 0 && errno != EINTR) return;
      if (r > 0) return;  // the client sent something or hung up
    }
  }

  bool pause(std::chrono::milliseconds d) { return server_.waitStop(d); }

 private:
  // Appends whatever one read delivers, at most 16 KiB. End of stream and errors both give false,
  // as the callers give up either way.
  bool fill() {
    char chunk[16 * 1024];
    for (;;) {
      ssize_t n;
      if (ssl_ != nullptr) {
        n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0) {
          ERR_clear_error();
          return false;
        }
      } else {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  HttpsServer& server_;
  int fd_;
  int id_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  bool closed_ = false;
};

// ---- Request, Reply ---------------------------------------------------------------------

std::string Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (equalsIgnoreCase(h.name, name)) return h.value;
  }
  return {};
}

bool Reply::head(int code, std::string_view reason, int64_t contentLength,
                 const std::vector<Header>& headers) {
  std::string text = "HTTP/1.1 " + std::to_string(code);
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  text += "\r\n";
  for (const Header& h : headers) text += h.name + ": " + h.value + "\r\n";
  if (contentLength >= 0) {
    text += "Content-Length: " + std::to_string(contentLength) + "\r\n";
  } else {
    text += "Connection: close\r\n";
  }
  text += "\r\n";
  // Set even if the write below fails, so serveConnection() does not add a 500 to an answer
  // already begun.
  headSent_ = true;
  // A length of 0 still allows reuse; only a negative one rules it out, since the end of the
  // connection then marks the end of the body.
  keepAlive_ = contentLength >= 0;
  remaining_ = contentLength >= 0 ? contentLength : 0;
  return connection_.write(text);
}

bool Reply::body(std::string_view bytes) {
  // Ends at 0 only when the body matches the head: with 10 promised, 4 bytes leave 6 and 12 leave
  // -2, and either value prevents reuse.
  remaining_ -= static_cast<int64_t>(bytes.size());
  return connection_.write(bytes);
}

bool Reply::raw(std::string_view bytes) {
  headSent_ = true;
  // Raw bytes are not parsed, so nothing tells where the answer ends and the connection cannot
  // carry another one.
  keepAlive_ = false;
  return connection_.write(bytes);
}

void Reply::reset() {
  headSent_ = true;
  keepAlive_ = false;
  connection_.reset();
}

void Reply::close() {
  headSent_ = true;
  keepAlive_ = false;
  connection_.close();
}

bool Reply::pause(std::chrono::milliseconds d) { return connection_.pause(d); }

void Reply::hold() {
  keepAlive_ = false;
  connection_.hold();
}

// ---- canned handlers ----------------------------------------------------------------------

namespace respond {

Handler ok(std::string body, std::vector<Header> headers) {
  return [body = std::move(body), headers = std::move(headers)](const Request&, Reply& r) {
    if (r.head(200, "OK", static_cast<int64_t>(body.size()), headers)) r.body(body);
  };
}

Handler status(int code, std::string reason, std::string body) {
  return [=](const Request&, Reply& r) {
    if (r.head(code, reason, static_cast<int64_t>(body.size()))) r.body(body);
  };
}

Handler redirect(int code, std::string location) {
  return [=](const Request&, Reply& r) {
    static constexpr std::string_view text = "moved";
    if (r.head(code, "Redirect", static_cast<int64_t>(text.size()), {{"Location", location}})) {
      r.body(text);
    }
  };
}

Handler raw(std::string bytes) {
  return [=](const Request&, Reply& r) {
    r.raw(bytes);
    r.close();
  };
}

Handler declaredLength(int64_t declared, std::string body) {
  return [=](const Request&, Reply& r) {
    if (r.head(200, "OK", declared)) r.body(body);
    r.close();
  };
}

Handler unsized(std::string body) {
  return [=](const Request&, Reply& r) {
    if (r.head(200, "OK", -1)) r.body(body);
    r.close();
  };
}

Handler resetAfter(std::string body, size_t n) {
  return [=](const Request&, Reply& r) {
    if (r.head(200, "OK", static_cast<int64_t>(body.size()))) {
      // substr() clamps `n`, so a value beyond the body's size sends all of it.
      r.body(std::string_view(body).substr(0, n));
    }
    // Give the bytes a moment to leave before the reset discards what is still queued.
    r.pause(std::chrono::milliseconds(50));
    r.reset();
  };
}

Handler stallAfter(std::string body, size_t n) {
  return [=](const Request&, Reply& r) {
    if (r.head(200, "OK", static_cast<int64_t>(body.size()))) {
      r.body(std::string_view(body).substr(0, n));
    }
    r.hold();
  };
}

Handler stallBeforeHead() {
  return [](const Request&, Reply& r) { r.hold(); };
}

Handler slow(std::string body, size_t chunk, std::chrono::milliseconds interval) {
  return [=](const Request&, Reply& r) {
    if (!r.head(200, "OK", static_cast<int64_t>(body.size()))) return;
    std::string_view rest = body;
    while (!rest.empty()) {
      // A body of 10 bytes with `chunk` 4 goes out as 4, 4 and 2, with two pauses between. `chunk`
      // must be at least 1, or `rest` never shrinks.
      const size_t n = std::min(chunk, rest.size());
      if (!r.body(rest.substr(0, n))) return;
      rest.remove_prefix(n);
      if (!rest.empty() && !r.pause(interval)) return;
    }
  };
}

Handler sequence(std::vector<Handler> handlers) {
  return [handlers = std::move(handlers)](const Request& request, Reply& r) {
    if (handlers.empty()) return;
    // Counts start at 1 and indexes at 0: with two handlers, requests 1, 2 and 3 use indexes 0, 1
    // and 1. The empty list is caught above because size() - 1 would wrap around.
    const size_t i =
        std::min<size_t>(static_cast<size_t>(std::max(request.count, 1)) - 1, handlers.size() - 1);
    handlers[i](request, r);
  };
}

}  // namespace respond

// ---- HttpsServer --------------------------------------------------------------------------

HttpsServer::HttpsServer(ServerOptions options) : options_(options) {
  ignoreSigpipe();
  // The authority is only pointed to, not owned, and caFile() reads it later, so it must outlive
  // the server.
  ca_ = options_.ca != nullptr ? options_.ca : &TestCa::shared();
  if (options_.tls) sslCtx_ = newServerContext(*ca_);

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) die("socket");
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() reads back below; servers in
  // parallel tests therefore do not collide.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(listenFd_, 128) != 0) die("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses listenFd_ at once and its workers read sslCtx_.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpsServer::~HttpsServer() {
  stop();
  // Freed only after stop() has joined the workers, whose handshakes use this context.
  if (sslCtx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

void HttpsServer::stop() {
  {
    // The flag is set under the lock that acceptLoop() holds while it checks the flag and adds a
    // descriptor. A new connection is thus either in openFds_ and shut down here, or closed by
    // acceptLoop(). The lock also keeps waitStop() from missing the wake-up between its check and
    // its wait.
    std::lock_guard lock(mutex_);
    if (stopping_.exchange(true)) return;
    // Wakes accept() and every blocked read; the threads close their own sockets.
    ::shutdown(listenFd_, SHUT_RDWR);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  // Joined outside the lock, which the threads still need to finish. The acceptor goes first, so
  // that no worker can be added after reap(true) has collected them. A handler must not call
  // stop(), as that would join its own thread.
  if (acceptor_.joinable()) acceptor_.join();
  reap(true);
  ::close(listenFd_);
}

std::string HttpsServer::url() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string HttpsServer::url(std::string_view target) const { return url() + std::string(target); }

const std::string& HttpsServer::caFile() const { return ca_->caFile(); }

void HttpsServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // A request already being answered keeps the old handler, because route() gave it a copy.
  exact_[path] = Route{std::move(handler), 0};
}

void HttpsServer::onPrefix(const std::string& prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  prefixes_[prefix] = Route{std::move(handler), 0};
}

std::string HttpsServer::serveBlob(const std::string& content) {
  std::string sha = sha256Hex(content);
  on("/game/blobs/" + sha, respond::ok(content));
  return sha;
}

void HttpsServer::serveManifest(const std::string& body) {
  on("/api/v1/game/manifest", respond::ok(body));
}

void HttpsServer::serveFolder(const std::string& prefix, const std::string& dir) {
  onPrefix(prefix, [prefix, dir](const Request& request, Reply& r) {
    // The route matched, so the path surely starts with `prefix`: "/files/a.bin" under "/files/"
    // gives "a.bin".
    const std::string name = request.path.substr(prefix.size());
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (name.empty() || name.find("..") != std::string::npos || !in) {
      respond::status(404, "Not Found", "not found")(request, r);
      return;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    respond::ok(data)(request, r);
  });
}

std::vector<Request> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Request> HttpsServer::requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> out;
  for (const Request& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Takes no lock of its own: requests(path) locks the mutex, which is not recursive.
size_t HttpsServer::requestCount(std::string_view path) const { return requests(path).size(); }

int HttpsServer::maxInFlight() const {
  std::lock_guard lock(mutex_);
  return maxInFlight_;
}

int HttpsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool HttpsServer::waitStop(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // wait_for() returns the predicate's last value, so true here means that the whole time passed
  // without a stop. The mutex is released during the wait, and other connections carry on.
  return !stopped_.wait_for(lock, d, [this] { return stopping(); });
}

void HttpsServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // stop() shuts the listening socket down, which makes accept4() fail; the flag tells that
      // from a real error. A client that gave up before being accepted is no reason to end the
      // loop.
      if (stopping()) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Sends small writes at once instead of gathering them, so pieces written apart by a handler
    // are not held back.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Joins workers that are done, so their threads do not pile up over a long test. It locks the
    // mutex itself and must stay ahead of the lock below.
    reap(false);
    std::lock_guard lock(mutex_);
    if (stopping()) {
      ::close(fd);
      return;
    }
    openFds_.push_back(fd);
    const int id = ++connections_;
    // Shared between the thread and its Worker entry, so the flag stays put when the entry moves
    // within workers_.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(
        Worker{std::thread([this, fd, id, done] { serveConnection(fd, id, done); }), done});
  }
}

void HttpsServer::reap(bool all) {
  std::vector<Worker> finished;
  {
    std::lock_guard lock(mutex_);
    // Unfinished workers move to the front and stay; with `all` set none does. The rest are joined
    // after the lock is released, since a running worker needs it in finished() and untrack().
    auto keep = std::partition(workers_.begin(), workers_.end(),
                               [all](const Worker& w) { return !all && !w.done->load(); });
    std::move(keep, workers_.end(), std::back_inserter(finished));
    workers_.erase(keep, workers_.end());
  }
  for (Worker& w : finished) w.thread.join();
}

void HttpsServer::untrack(int fd) {
  std::lock_guard lock(mutex_);
  // Removal and close share one lock. Otherwise the kernel could give the number to a new
  // connection while it is still listed, and the entries would be confused.
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  ::close(fd);
}

Handler HttpsServer::route(Request& request) {
  std::lock_guard lock(mutex_);
  Route* found = nullptr;
  if (auto it = exact_.find(request.path); it != exact_.end()) {
    found = &it->second;
  } else {
    size_t best = 0;
    for (auto& [prefix, r] : prefixes_) {
      // Of "/a/" and "/a/b/", the path "/a/b/c" takes the longer. The >= lets an empty prefix, of
      // size 0, match as a fallback.
      if (request.path.starts_with(prefix) && prefix.size() >= best) {
        best = prefix.size();
        found = &r;
      }
    }
  }
  // Counted before the request is stored, so the recorded copy carries its number too; an
  // unmatched request keeps 0.
  if (found != nullptr) request.count = ++found->count;
  requests_.push_back(request);
  ++inFlight_;
  maxInFlight_ = std::max(maxInFlight_, inFlight_);
  if (found == nullptr) return respond::status(404, "Not Found", "not found");
  // Returned as a copy, because on() may replace the route while the handler runs without the
  // lock.
  return found->handler;
}

void HttpsServer::finished() {
  std::lock_guard lock(mutex_);
  --inFlight_;
}

void HttpsServer::serveConnection(int fd, int id, const std::shared_ptr<std::atomic<bool>>& done) {
  {
    // The inner scope destroys the Connection, and with it the TLS state, before untrack() closes
    // the descriptor it uses.
    Connection connection(*this, fd, id);
    if (connection.handshake()) {
      while (!stopping()) {
        Request request;
        if (!connection.readRequest(request)) break;
        Handler handler = route(request);
        Reply reply(connection);
        handler(request, reply);
        finished();
        if (!reply.headSent_) {
          // A handler that answered nothing is a broken test; say so on the wire.
          reply.head(500, "Handler Sent Nothing", 0);
          reply.keepAlive_ = false;
        }
        // Any body bytes missing or left over would make the client misread the next answer, so
        // reuse needs exactly 0 remaining.
        const bool reuse = reply.keepAlive_ && reply.remaining_ == 0 && !connection.closed() &&
                           !equalsIgnoreCase(request.header("Connection"), "close");
        if (!reuse) break;
      }
      connection.close();
    }
  }
  untrack(fd);
  // Set last, so a worker that reap(false) picks needs the mutex no more and its join is short.
  done->store(true);
}

// Leaves the port at 0 for the kernel to choose. The port is not reserved after the return, so it
// should be used soon.
int unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace morvane::test
