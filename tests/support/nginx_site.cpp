/*
 * Runs one or two nginx processes for tests, each configured from a server block cut out of
 * docs/serving.md. The constructor lays out the folder, writes the certificate, starts the origin
 * and then, if asked, the edge that needs the origin's port. Each start picks a port, builds the
 * block for it, wraps it in a full configuration and polls until a connection succeeds. Failures
 * travel as text through `error` parameters into error_, and started_ turns true only at the end.
 * The log queries keep no state: each call reads the nginx log files again.
 */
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
#include <functional>
#include <sstream>
#include <thread>

#include "os/os.hpp"
#include "tests/support/test_ca.hpp"

extern char** environ;

namespace morvane::test {
namespace {

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // The zeroed sin_port asks the kernel to choose a port, and getsockname then writes the chosen
  // one back into addr. If either call fails, port stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  // The socket is closed by now, so the number is free for nginx to bind but not reserved for it;
  // startOnFreePort retries for that reason.
  return port;
}

// A completed TCP connect is enough here: no TLS handshake is made and no request is sent.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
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
  // The null cipher writes the private key unencrypted, so nginx can load it without asking for a
  // passphrase.
  const int ok = key ? PEM_write_PrivateKey(f, id.key.get(), nullptr, nullptr, 0, nullptr, nullptr)
                     : PEM_write_X509(f, id.cert.get());
  std::fclose(f);
  return ok == 1;
}

// The ```nginx block of docs/serving.md that holds `marker`, with each `from` replaced
// by its `to`; empty with `error` set when the document no longer holds the block or one
// of the lines replaced here exactly once.
std::string documentedBlock(const std::string& marker,
                            const std::vector<std::pair<std::string, std::string>>& replacements,
                            std::string& error) {
  auto doc = os::readFile(std::string(MORVANE_SOURCE_DIR) + "/docs/serving.md");
  if (!doc) {
    error = doc.error().message();
    return {};
  }
  const std::string fence = "```nginx\n";
  std::string block;
  // Each pass looks at one block, from just after its opening fence to the next three backticks.
  // An unclosed block ends the search, and the first block holding the marker wins.
  for (size_t start = doc->find(fence); start != std::string::npos;
       start = doc->find(fence, start + 1)) {
    const size_t end = doc->find("```", start + fence.size());
    if (end == std::string::npos) break;
    const std::string candidate = doc->substr(start + fence.size(), end - start - fence.size());
    if (candidate.find(marker) != std::string::npos) {
      block = candidate;
      break;
    }
  }
  if (block.empty()) {
    error = "docs/serving.md holds no ```nginx block with \"" + marker + "\"";
    return {};
  }
  // Replacements run in order on the same text, so a later `from` is searched for in what the
  // earlier ones left, including the paths they put in.
  for (const auto& [from, to] : replacements) {
    const size_t at = block.find(from);
    // The second search starts one character after the first hit, so it finds a repeat even if it
    // overlaps. Without this check a changed document could leave a production path or port in the
    // test's configuration.
    if (at == std::string::npos || block.find(from, at + 1) != std::string::npos) {
      error = "docs/serving.md: the nginx block must hold \"" + from + "\" once";
      return {};
    }
    block.replace(at, from.size(), to);
  }
  return block;
}

// The origin's server block, with the address, certificate and folder of this test.
std::string documentedOrigin(const std::string& dir, const std::string& root, int port,
                             std::string& error) {
  // The marker is also one of the replaced lines, so it must occur exactly once in the block it
  // selects.
  return documentedBlock(
      "root /srv/morvane/site;",
      {
          {"listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port) + " ssl;"},
          {"/etc/ssl/certs/game.example.com.pem", dir + "/cert.pem"},
          {"/etc/ssl/private/game.example.com.key", dir + "/key.pem"},
          {"root /srv/morvane/site;", "root " + root + ";"},
      },
      error);
}

// The edge in front of it: its own address and cache folder, the origin's address, and the
// test authority to check the origin's certificate (issued for localhost).
std::string documentedEdge(const std::string& dir, int port, int originPort, std::string& error) {
  return documentedBlock(
      "proxy_cache_path",
      {
          {"listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port) + " ssl;"},
          {"/etc/ssl/certs/game.example.com.pem", dir + "/cert.pem"},
          {"/etc/ssl/private/game.example.com.key", dir + "/key.pem"},
          {"/var/cache/nginx/morvane", dir + "/edge-cache"},
          {"server origin.game.example.com:443;",
           "server 127.0.0.1:" + std::to_string(originPort) + ";"},
          {"proxy_ssl_name origin.game.example.com;", "proxy_ssl_name localhost;"},
          {"/etc/ssl/certs/ca-certificates.crt", TestCa::shared().caFile()},
      },
      error);
}

// `name` sets the file names: "access" gives access.log, which requestLines and originBytes read,
// and "proxy" gives proxy.log for proxyLines. The server text goes inside the http section, which
// is where a directive such as proxy_cache_path has to stand. Changing the log_format means
// changing readLog too.
std::string nginxConfig(const std::string& dir, const std::string& name,
                        const std::string& servers) {
  std::ostringstream c;
  // With no daemon and no master process, the pid that posix_spawn returns is the process that
  // serves, so waitpid and kill act on the server itself.
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << dir << "/" << name << ".pid;\nerror_log " << dir << "/" << name << "-error.log;\n"
    << "events { worker_connections 512; }\n"
    << "http {\n"
    << "  log_format morvane '\"$request\" $status $body_bytes_sent $upstream_cache_status';\n"
    << "  access_log " << dir << "/" << name << ".log morvane;\n"
    << "  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n"
    << "  fastcgi_temp_path " << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n"
    << "  scgi_temp_path " << dir << "/tmp;\n"
    << "  default_type application/octet-stream;\n  sendfile on;\n"
    << servers << "}\n";
  return c.str();
}

// Starts nginx on `config` and waits until it accepts on `port`; -1 with `error` set when
// it gave up (a port taken meanwhile, a configuration it refused).
pid_t startNginx(const std::string& dir, const std::string& name, const std::string& config,
                 int port, std::string& error) {
  const std::string conf = dir + "/" + name + ".conf";
  const std::string errorLog = dir + "/" + name + "-error.log";
  (void)os::writeFile(conf, config, 0644);
  std::string program = "/usr/sbin/nginx";
  // argv holds pointers into these strings, so args must be complete before the pointers are taken
  // and must stay alive until the spawn. The -e option sends messages from before the
  // configuration is read to the same log, which is how a refused configuration gets into `error`.
  std::vector<std::string> args = {program, "-p", dir, "-c", conf, "-e", errorLog};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    error = "cannot start /usr/sbin/nginx";
    return -1;
  }
  // 200 tries with 25 ms sleeps give nginx about 5 seconds to accept.
  for (int i = 0; i < 200; ++i) {
    if (accepts(port)) return pid;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has exited,
    // so an early exit ends the wait at once.
    if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it gave up, e.g. port taken
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // nginx appends to this log, so after a retry the message can also hold lines from earlier
  // attempts under the same name.
  auto log = os::readFile(errorLog);
  error = "nginx (" + name + ") did not start: " + (log ? *log : std::string("(no error log)"));
  return -1;
}

// nginx on a free port (a few tried: another program may take one meanwhile) with the
// server block that `block` makes for that port; -1 with `error` set when none served.
pid_t startOnFreePort(const std::string& dir, const std::string& name, int& port,
                      const std::function<std::string(int port, std::string& error)>& block,
                      std::string& error) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // `port` is the caller's own variable, so after success it holds the port that nginx serves
    // on. The block is built again on each attempt because the port is part of its text.
    port = freePort();
    const std::string servers = block(port, error);
    // An empty block means the document did not fit, which another port would not change, so there
    // is no retry.
    if (servers.empty()) return -1;
    const pid_t pid = startNginx(dir, name, nginxConfig(dir, name, servers), port, error);
    if (pid > 0) return pid;
  }
  return -1;
}

// The wait returns only when the process has ended. Setting the caller's pid to -1 makes a second
// call do nothing, so the destructor can follow stopOrigin.
void stopNginx(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

// root_ is built from dir_, so dir_ must stay declared before it in the class. Failures do not
// throw: the constructor returns early with error_ set and running() false.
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
  pid_ = startOnFreePort(
      dir, "access", port_,
      [&](int port, std::string& error) { return documentedOrigin(dir, root_, port, error); },
      error_);
  if (pid_ < 0) return;
  if (options_.cachingProxy) {
    // The edge's block names port_ as its upstream, so the origin must already have its final port
    // here.
    proxyPid_ = startOnFreePort(
        dir, "proxy", proxyPort_,
        [&](int port, std::string& error) { return documentedEdge(dir, port, port_, error); },
        error_);
    if (proxyPid_ < 0) return;
  }
  // A failed attempt leaves its message behind even when a later one succeeds, so it is cleared
  // before the site counts as running.
  error_.clear();
  started_ = true;
}

// Both processes have ended before dir_ is destroyed, because members are destroyed after this
// body.
NginxSite::~NginxSite() {
  stopNginx(proxyPid_);
  stopNginx(pid_);
}

// started_ and port_ stay as they are, so running() remains true and originUrl() still names the
// old address.
void NginxSite::stopOrigin() { stopNginx(pid_); }

std::string NginxSite::url() const {
  return "https://127.0.0.1:" + std::to_string(proxyPort_ > 0 ? proxyPort_ : port_);
}

std::string NginxSite::originUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string NginxSite::caFile() const { return TestCa::shared().caFile(); }

namespace {

// Lines of the "morvane" log format: "<request>" <status> <bytes> <cache status>.
std::vector<NginxSite::ProxyLine> readLog(const std::string& path) {
  std::vector<NginxSite::ProxyLine> lines;
  // A log that cannot be opened gives no lines, the same as an empty one.
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    const size_t open = line.find('"');
    // Passing npos on lets one check cover both quotes; searching from npos + 1 would wrap round
    // to the start of the line.
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    NginxSite::ProxyLine entry;
    entry.request = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    // For `"GET /game/blobs/ab HTTP/1.1" 206 512 HIT` the quotes are at 0 and 28, and the rest
    // splits into status 206, bytes 512 and cache HIT. nginx escapes a quote inside the request,
    // so the second quote is the closing one.
    rest >> entry.status >> entry.bytes >> entry.cache;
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

// The path starts after the first space: in "GET /game/blobs/ab HTTP/1.1" the comparison begins at
// index 4. The sum covers bodies only, whatever the status, since the log records
// $body_bytes_sent.
long long NginxSite::originBytes(const std::string& prefix) const {
  long long bytes = 0;
  for (const auto& entry : readLog(dir_.path() + "/access.log")) {
    const size_t space = entry.request.find(' ');
    if (space != std::string::npos &&
        entry.request.compare(space + 1, prefix.size(), prefix) == 0) {
      bytes += entry.bytes;
    }
  }
  return bytes;
}

// Matches paths as originBytes does, and counts repeats and failed requests too.
size_t NginxSite::requestCount(const std::string& prefix) const {
  size_t n = 0;
  for (const auto& line : requestLines()) {
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

}  // namespace morvane::test
