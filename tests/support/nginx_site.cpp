#include "tests/support/nginx_site.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/os.hpp"
#include "tests/support/test_ca.hpp"

extern char** environ;

namespace morvane::test {
namespace {

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool writePem(const std::string& path, const Identity& id, bool key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const int ok = key ? PEM_write_PrivateKey(f, id.key.get(), nullptr, nullptr, 0, nullptr, nullptr)
                     : PEM_write_X509(f, id.cert.get());
  std::fclose(f);
  return ok == 1;
}

// The nginx block of docs/serving.md, with the address, certificate and folder of this
// test put in place of the document's own; empty with `error` set when the document no
// longer holds the block or one of the lines replaced here.
std::string documentedServer(const std::string& dir, const std::string& root, int port,
                             std::string& error) {
  auto doc = os::readFile(std::string(MORVANE_SOURCE_DIR) + "/docs/serving.md");
  if (!doc) {
    error = doc.error().message();
    return {};
  }
  const std::string fence = "```nginx\n";
  const size_t start = doc->find(fence);
  const size_t end = start == std::string::npos ? start : doc->find("```", start + fence.size());
  if (end == std::string::npos) {
    error = "docs/serving.md holds no ```nginx block";
    return {};
  }
  std::string block = doc->substr(start + fence.size(), end - start - fence.size());
  const std::pair<std::string, std::string> replacements[] = {
      {"listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port) + " ssl;"},
      {"/etc/ssl/certs/game.example.com.pem", dir + "/cert.pem"},
      {"/etc/ssl/private/game.example.com.key", dir + "/key.pem"},
      {"root /srv/morvane/site;", "root " + root + ";"},
  };
  for (const auto& [from, to] : replacements) {
    const size_t at = block.find(from);
    if (at == std::string::npos || block.find(from, at + 1) != std::string::npos) {
      error = "docs/serving.md: the nginx block must hold \"" + from + "\" once";
      return {};
    }
    block.replace(at, from.size(), to);
  }
  return block;
}

// A CDN's edge in miniature: caches what the origin's headers allow, revalidates with
// the origin's validators, and sends one request per missing key to the origin.
std::string cachingProxy(const std::string& dir, int port, int originPort) {
  std::ostringstream c;
  c << "  proxy_cache_path " << dir << "/cache levels=1:2 keys_zone=edge:10m max_size=8g"
    << " inactive=7d use_temp_path=off;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port << " ssl;\n"
    << "    ssl_certificate " << dir << "/cert.pem;\n"
    << "    ssl_certificate_key " << dir << "/key.pem;\n"
    << "    access_log " << dir << "/proxy.log morvane;\n"
    << "    location / {\n"
    << "      proxy_pass https://127.0.0.1:" << originPort << ";\n"
    << "      proxy_http_version 1.1;\n"
    << "      proxy_set_header Connection \"\";\n"
    << "      proxy_cache edge;\n"
    << "      proxy_cache_revalidate on;\n"
    << "      proxy_cache_lock on;\n"
    << "      proxy_cache_lock_timeout 1h;\n"
    << "    }\n"
    << "  }\n";
  return c.str();
}

std::string nginxConfig(const std::string& dir, const std::string& site, const std::string& proxy) {
  std::ostringstream c;
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
    << "events { worker_connections 512; }\n"
    << "http {\n"
    << "  log_format morvane '\"$request\" $status $body_bytes_sent $upstream_cache_status';\n"
    << "  access_log " << dir << "/access.log morvane;\n"
    << "  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n"
    << "  fastcgi_temp_path " << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n"
    << "  scgi_temp_path " << dir << "/tmp;\n"
    << "  default_type application/octet-stream;\n  sendfile on;\n"
    << site << proxy << "}\n";
  return c.str();
}

}  // namespace

NginxSite::NginxSite(NginxOptions options) : root_(dir_.path() + "/site"), options_(options) {
  const std::string dir = dir_.path();
  (void)os::makeDirs(root_ + "/game/blobs");
  (void)os::makeDirs(root_ + "/api/v1/game");
  (void)os::makeDirs(dir + "/tmp");
  const Identity id = TestCa::shared().issueServer();
  if (!writePem(dir + "/cert.pem", id, false) || !writePem(dir + "/key.pem", id, true)) {
    error_ = "cannot write the server certificate";
    return;
  }

  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = freePort();
    proxyPort_ = options_.cachingProxy ? freePort() : 0;
    const std::string site = documentedServer(dir, root_, port_, error_);
    if (site.empty()) return;
    const std::string proxy = options_.cachingProxy ? cachingProxy(dir, proxyPort_, port_) : "";
    (void)os::writeFile(dir + "/nginx.conf", nginxConfig(dir, site, proxy), 0644);
    std::string program = "/usr/sbin/nginx";
    std::vector<std::string> args = {program,           "-p", dir, "-c", dir + "/nginx.conf", "-e",
                                     dir + "/error.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      error_ = "cannot start /usr/sbin/nginx";
      return;
    }
    for (int i = 0; i < 200; ++i) {
      if (accepts(port_) && (proxyPort_ == 0 || accepts(proxyPort_))) {
        pid_ = pid;
        break;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it gave up, e.g. port taken
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      auto log = os::readFile(dir + "/error.log");
      error_ = "nginx did not start: " + (log ? *log : std::string("(no error log)"));
    }
  }
}

NginxSite::~NginxSite() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string NginxSite::url() const {
  return "https://127.0.0.1:" + std::to_string(proxyPort_ > 0 ? proxyPort_ : port_);
}

std::string NginxSite::originUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string NginxSite::caFile() const { return TestCa::shared().caFile(); }

namespace {

// Lines of the "morvane" log format: "<request>" <status> <bytes> <cache status>.
std::vector<NginxSite::ProxyLine> readLog(const std::string& path) {
  std::vector<NginxSite::ProxyLine> lines;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    NginxSite::ProxyLine entry;
    entry.request = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    long long bytes = 0;
    rest >> entry.status >> bytes >> entry.cache;
    lines.push_back(std::move(entry));
  }
  return lines;
}

}  // namespace

std::vector<std::string> NginxSite::requestLines() const {
  std::vector<std::string> lines;
  for (auto& entry : readLog(dir_.path() + "/access.log")) lines.push_back(entry.request);
  return lines;
}

std::vector<NginxSite::ProxyLine> NginxSite::proxyLines() const {
  return readLog(dir_.path() + "/proxy.log");
}

size_t NginxSite::requestCount(const std::string& prefix) const {
  size_t n = 0;
  for (const auto& line : requestLines()) {
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

}  // namespace morvane::test
