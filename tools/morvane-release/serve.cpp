#include "tools/morvane-release/serve.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <mutex>
#include <thread>

#include "os/os.hpp"
#include "release/manifest.hpp"
#include "tools/morvane-release/listen_address.hpp"
#include "tools/morvane-release/site_layout.hpp"
#include "tools/morvane-release/validators.hpp"

namespace morvane::tool {
namespace {

constexpr size_t chunkSize = size_t{256} * 1024;

std::unexpected<Error> refuse(std::string what) {
  return fail(makeError(errc::invalid_argument, std::move(what)));
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// A path of the request that may map onto the folder: a release path (no "." or ".."
// elements, no "\" or ":") whose elements are not hidden names.
bool servablePath(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos || !ValidPath(relative)) return false;
  size_t start = 0;
  while (start < relative.size()) {
    if (relative[start] == '.') return false;
    const size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string contentTypeOf(std::string_view path) {
  const size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "css") return "text/css";
  if (ext == "js") return "text/javascript";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// What a cache may do with an answer: a blob is named by its content and never changes;
// anything else (a manifest above all) is asked for again on every use.
constexpr std::string_view immutable = "public, max-age=31536000, immutable";
constexpr std::string_view revalidate = "no-cache";

// A blob that is missing now may be uploaded a minute later: no cache keeps the 404, not
// even one that would keep it for a default time when nothing forbids it.
constexpr std::string_view neverStore = "no-store";

// httplib cuts any body to the request's Range, an error page too (a 404 with a
// Content-Range and part of its text); the range is for the file that is not there.
void notFound(const httplib::Request& req, httplib::Response& res) {
  // The request object is the server's own, not const; only this handler's view is.
  const_cast<httplib::Request&>(req).ranges.clear();
  res.status = 404;
  res.set_header("Cache-Control", std::string(neverStore));
  res.set_content("404 Not Found\n", "text/plain; charset=utf-8");
}

// Whether some range of the request starts inside a file of `size` bytes (httplib keeps
// -1 for a side a range leaves open: "bytes=-N" is the last N bytes).
bool satisfiable(const httplib::Ranges& ranges, int64_t size) {
  for (const auto& [first, last] : ranges) {
    if (first < 0 ? last > 0 && size > 0 : first < size) return true;
  }
  return ranges.empty();
}

// A range past the end: httplib alone would answer 206 with a length that wrapped around.
void notSatisfiable(const httplib::Request& req, httplib::Response& res, int64_t size) {
  const_cast<httplib::Request&>(req).ranges.clear();
  res.status = 416;
  res.set_header("Cache-Control", std::string(neverStore));
  res.set_header("Content-Range", "bytes */" + std::to_string(size));
}

}  // namespace

struct SiteServer::Impl {
  std::string site;      // the folder as given
  std::string realSite;  // the folder with every link resolved, for the containment test
  ListenAddress address;
  bool tls = false;
  int port = 0;
  std::unique_ptr<httplib::Server> server;
  std::FILE* log = nullptr;
  std::mutex logMutex;
  // httplib's stop() does nothing until its loop has begun; these close that gap.
  std::mutex runMutex;
  bool stopRequested = false;
  std::atomic<bool> listening{false};

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path == manifestRoute) {
      const std::string channel = req.has_param("channel") ? req.get_param_value("channel") : "";
      if (!validChannel(channel)) return notFound(req, res);
      return sendFile(manifestFile(site, channel), "application/json", revalidate, req, res);
    }
    if (req.path == signatureRoute) {
      const std::string channel = req.has_param("channel") ? req.get_param_value("channel") : "";
      if (!validChannel(channel)) return notFound(req, res);
      return sendFile(signatureFile(site, channel), "application/octet-stream", revalidate, req,
                      res);
    }
    std::string relative = req.path.substr(req.path.starts_with('/') ? 1 : 0);
    if (relative.empty() || relative.ends_with('/')) relative += "index.html";
    if (!servablePath(relative)) return notFound(req, res);
    // An index is named by its blob's digest and never changes either.
    const bool blob =
        relative.starts_with(blobRoute.substr(1)) || relative.starts_with(indexRoute.substr(1));
    sendFile(os::joinPath(site, relative), contentTypeOf(relative), blob ? immutable : revalidate,
             req, res);
  }

  void sendFile(const std::string& path, const std::string& type, std::string_view cache,
                const httplib::Request& req, httplib::Response& res) {
    const std::string resolved = realPath(path);
    if (resolved.empty() || !resolved.starts_with(realSite + "/")) return notFound(req, res);
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return notFound(req, res);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return notFound(req, res);
    }
    if (!satisfiable(req.ranges, st.st_size)) {
      ::close(fd);
      return notSatisfiable(req, res, st.st_size);
    }
    // The open file keeps its bytes even if a publish renames a new manifest over it
    // while the body is on its way.
    const Validators validators = validatorsOf(st);
    res.set_header("Cache-Control", std::string(cache));
    res.set_header("ETag", validators.etag);
    res.set_header("Last-Modified", validators.lastModified);
    if (notModified(validators, st, req.get_header_value("If-None-Match"),
                    req.get_header_value("If-Modified-Since"))) {
      ::close(fd);
      res.status = 304;
      return;
    }
    if (st.st_size == 0) {  // a provider must have something to provide
      ::close(fd);
      return res.set_content("", type);
    }
    res.set_content_provider(
        static_cast<size_t>(st.st_size), type,
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          char buffer[chunkSize];
          const ssize_t got =
              ::pread(fd, buffer, std::min(length, chunkSize), static_cast<off_t>(offset));
          if (got <= 0) return false;
          return sink.write(buffer, static_cast<size_t>(got));
        },
        [fd](bool) { ::close(fd); });
  }

  void logLine(const httplib::Request& req, const httplib::Response& res) {
    const size_t bytes = res.content_length_ > 0 ? res.content_length_ : res.body.size();
    const std::lock_guard lock(logMutex);
    std::fprintf(log, "%s %s %s %s %d %zu\n", utcNow().c_str(), req.remote_addr.c_str(),
                 req.method.c_str(), req.target.c_str(), res.status, bytes);
    std::fflush(log);
  }
};

SiteServer::SiteServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SiteServer::~SiteServer() = default;

Result<std::unique_ptr<SiteServer>> SiteServer::create(const ServeOptions& options,
                                                       std::FILE* log) {
  auto impl = std::make_unique<Impl>();
  impl->site = os::cleanPath(options.siteDir);
  impl->realSite = realPath(options.siteDir);
  impl->log = log;
  auto info = os::statFile(options.siteDir);
  if (!info) return fail(std::move(info.error()));
  if (!info->isDirectory || impl->realSite.empty()) {
    return refuse("the site folder " + morvane::quoted(options.siteDir) + " is not a folder");
  }
  auto address = parseListenAddress(options.listen);
  if (!address) return fail(std::move(address.error()));
  impl->address = std::move(*address);

  if (options.certFile.empty() != options.keyFile.empty()) {
    return refuse("HTTPS needs both --cert and --key");
  }
  if (!options.certFile.empty()) {
    for (const auto& file : {options.certFile, options.keyFile}) {
      auto readable = os::statFile(file);
      if (!readable) return fail(std::move(readable.error()));
    }
    auto ssl =
        std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
    if (!ssl->is_valid()) {
      return refuse("the certificate " + morvane::quoted(options.certFile) + " or the key " +
                    morvane::quoted(options.keyFile) +
                    " could not be loaded, or they do not match");
    }
    impl->server = std::move(ssl);
    impl->tls = true;
  } else {
    impl->server = std::make_unique<httplib::Server>();
  }

  Impl* self = impl.get();
  impl->server->Get(".*", [self](const httplib::Request& req, httplib::Response& res) {
    self->handle(req, res);
  });
  // Answers httplib makes itself (a request it cannot read, a range past the end) are
  // errors as well, and no cache may keep them either.
  impl->server->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.has_header("Cache-Control")) {
          res.set_header("Cache-Control", std::string(neverStore));
        }
        return httplib::Server::HandlerResponse::Unhandled;
      }));
  impl->server->set_logger([self](const httplib::Request& req, const httplib::Response& res) {
    self->logLine(req, res);
  });
  // A launcher downloads its blobs back to back over few connections, so a connection
  // is worth keeping for many requests but not for long idle: stop() waits for every idle
  // connection to time out, and Ctrl-C should end the server promptly.
  impl->server->set_keep_alive_max_count(1000);
  impl->server->set_keep_alive_timeout(1);

  if (impl->address.port == 0) {
    impl->port = impl->server->bind_to_any_port(impl->address.host);
  } else if (impl->server->bind_to_port(impl->address.host, impl->address.port)) {
    impl->port = impl->address.port;
  }
  if (impl->port <= 0) {
    return fail(makeError(errc::invalid_argument,
                          "cannot listen on " + morvane::quoted(options.listen) +
                              " (address in use, or not an address of this machine)"));
  }
  return std::unique_ptr<SiteServer>(new SiteServer(std::move(impl)));
}

int SiteServer::port() const noexcept { return impl_->port; }

std::string SiteServer::url() const {
  return std::string(impl_->tls ? "https://" : "http://") + impl_->address.authority(impl_->port);
}

Status SiteServer::run() {
  {
    const std::lock_guard lock(impl_->runMutex);
    if (impl_->stopRequested) return {};
    impl_->listening = true;
  }
  const bool ok = impl_->server->listen_after_bind();
  impl_->listening = false;
  if (!ok) {
    return fail(makeError(errc::invalid_argument, "the server stopped: cannot accept connections"));
  }
  return {};
}

void SiteServer::stop() {
  {
    const std::lock_guard lock(impl_->runMutex);
    impl_->stopRequested = true;
    if (!impl_->listening) return;
  }
  while (impl_->listening && !impl_->server->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server->stop();
}

Status serve(const ServeOptions& options) {
  // Blocked before any thread starts, so that every thread inherits the mask and the
  // signals reach only the waiter below, which stops the server in good order.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = SiteServer::create(options, stdout);
  if (!server) return fail(std::move(server.error()));
  std::printf("serving %s at %s (Ctrl-C stops)\n", options.siteDir.c_str(),
              (*server)->url().c_str());
  std::fflush(stdout);

  SiteServer* running = server->get();
  std::jthread waiter([running, signals](std::stop_token stop) {
    const timespec tick{0, 200'000'000};
    while (!stop.stop_requested()) {
      if (::sigtimedwait(&signals, nullptr, &tick) > 0) {
        running->stop();
        return;
      }
    }
  });
  auto ran = running->run();
  waiter.request_stop();
  return ran;
}

}  // namespace morvane::tool
