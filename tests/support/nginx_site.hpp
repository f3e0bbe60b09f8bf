// A real static site: nginx serving a site folder over HTTPS on 127.0.0.1, with a
// certificate that the test authority issued. The end-to-end tests publish into the
// folder and read nginx's access log to see which blobs the launcher asked for.
//
// The site runs the configuration that docs/serving.md gives studios, read from that
// file with only its addresses, certificates and folders replaced, so the document cannot
// drift from what is tested. With `cachingProxy`, the document's edge (a caching nginx)
// runs in a process of its own in front of it, as a CDN would: url() is then the edge's,
// the request log is still the origin's, and the origin can be stopped under the edge.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace morvane::test {

struct NginxOptions {
  bool cachingProxy = false;
};

class NginxSite {
 public:
  explicit NginxSite(NginxOptions options = {});
  ~NginxSite();
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;

  // False (with the reason in error()) when nginx could not be started.
  bool running() const noexcept { return started_; }
  const std::string& error() const noexcept { return error_; }

  // "https://127.0.0.1:<port>": the caching proxy when there is one, else the origin.
  std::string url() const;
  // The origin's own address.
  std::string originUrl() const;
  // The site folder: api/v1/game/manifest and game/blobs/<sha256> live below it.
  const std::string& root() const noexcept { return root_; }
  // The PEM file of the authority that issued the certificate.
  std::string caFile() const;

  // The request lines ("GET /game/blobs/... HTTP/1.1") the origin answered so far, in
  // order.
  std::vector<std::string> requestLines() const;
  // How many requests to the origin had a path that starts with `prefix`.
  size_t requestCount(const std::string& prefix) const;
  // Body bytes the origin sent for requests whose path starts with `prefix`.
  long long originBytes(const std::string& prefix) const;
  // Each answer of the caching proxy: the request line, the status and the cache's
  // verdict (HIT, MISS, REVALIDATED, STALE, ... or "-" when the cache was not asked).
  struct ProxyLine {
    std::string request;
    int status = 0;
    long long bytes = 0;
    std::string cache;
  };
  std::vector<ProxyLine> proxyLines() const;

  // Ends the origin; the edge, if any, goes on with what it has.
  void stopOrigin();

 private:
  TempDir dir_;
  std::string root_;
  NginxOptions options_;
  int port_ = 0;
  int proxyPort_ = 0;
  pid_t pid_ = -1;       // the origin
  pid_t proxyPid_ = -1;  // the edge
  bool started_ = false;
  std::string error_;
};

}  // namespace morvane::test
