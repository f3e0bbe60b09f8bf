// `serve` inside the test process over HTTPS on a free port, for tests that need the
// published site live: the launcher's library fetches from it as from any site.
#pragma once

#include <httplib.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "net/http.hpp"
#include "net/linux/http_client.hpp"
#include "os/os.hpp"
#include "release/updater.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tools/morvane-release/serve.hpp"

namespace morvane::test {

// A certificate for 127.0.0.1 from the shared test authority, as the PEM files that
// `serve --cert --key` takes.
struct PemIdentity {
  explicit PemIdentity(const TempDir& dir)
      : certFile(dir.file("server.crt")), keyFile(dir.file("server.key")) {
    const Identity identity = TestCa::shared().issueServer();
    std::FILE* cert = std::fopen(certFile.c_str(), "w");
    PEM_write_X509(cert, identity.cert.get());
    std::fclose(cert);
    std::FILE* key = std::fopen(keyFile.c_str(), "w");
    PEM_write_PrivateKey(key, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(key);
  }
  std::string certFile;
  std::string keyFile;
};

// `serve` inside the test process, over HTTPS, on a free port; its log in a file.
class RunningSite {
 public:
  RunningSite(const TempDir& dir, const std::string& siteDir)
      : identity_(dir), logPath_(dir.file("serve.log")) {
    log_ = std::fopen(logPath_.c_str(), "w");
    tool::ServeOptions options;
    options.siteDir = siteDir;
    options.listen = "127.0.0.1:0";
    options.certFile = identity_.certFile;
    options.keyFile = identity_.keyFile;
    auto server = tool::SiteServer::create(options, log_);
    EXPECT_TRUE(server.has_value()) << server.error().message();
    if (!server) return;
    server_ = std::move(*server);
    thread_ = std::thread([this] { (void)server_->run(); });
  }
  ~RunningSite() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    std::fclose(log_);
  }

  std::string url() const { return server_ ? server_->url() : "https://127.0.0.1:1"; }
  std::string log() const {
    std::fflush(log_);
    auto text = os::readFile(logPath_);
    return text ? *text : "";
  }

  // GET `target` with extra request headers, through a client that can send them.
  httplib::Result request(const std::string& target, const httplib::Headers& headers = {}) const {
    httplib::SSLClient client("127.0.0.1", server_ ? server_->port() : 1);
    client.set_ca_cert_path(TestCa::shared().caFile().c_str());
    return client.Get(target, headers);
  }

  // GET `target`: the status and the body.
  std::pair<int, std::string> get(const std::string& target) const {
    CurlOptions options;
    options.caFile = TestCa::shared().caFile();
    auto client = newCurlHttpClient(options);
    auto response = getWhole(*client, url() + target, {}, int64_t{1} << 30);
    if (!response) return {-1, response.error().message()};
    return {response->code, response->body};
  }

 private:
  PemIdentity identity_;
  std::string logPath_;
  std::FILE* log_ = nullptr;
  std::unique_ptr<tool::SiteServer> server_;
  std::thread thread_;
};

inline std::shared_ptr<HttpClient> trustingClient() {
  CurlOptions options;
  options.caFile = TestCa::shared().caFile();
  return newCurlHttpClient(options);
}

// The launcher's updater for `running`, installing into `dir`.
inline Updater updaterFor(const RunningSite& running, const std::string& dir) {
  Updater updater;
  updater.Site = running.url();
  updater.Dir = dir;
  updater.Client = trustingClient();
  return updater;
}

}  // namespace morvane::test
