// A real static site: nginx serving a site folder over HTTPS on 127.0.0.1, with a
// certificate that the test authority issued. The end-to-end tests publish into the
// folder and read nginx's access log to see which blobs the launcher asked for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace morvane::test {

class NginxSite {
 public:
  NginxSite();
  ~NginxSite();
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;

  // False (with the reason in error()) when nginx could not be started.
  bool running() const noexcept { return pid_ > 0; }
  const std::string& error() const noexcept { return error_; }

  // "https://127.0.0.1:<port>".
  std::string url() const;
  // The site folder: api/v1/game/manifest and game/blobs/<sha256> live below it.
  const std::string& root() const noexcept { return root_; }
  // The PEM file of the authority that issued the certificate.
  std::string caFile() const;

  // The request lines ("GET /game/blobs/... HTTP/1.1") answered so far, in order.
  std::vector<std::string> requestLines() const;
  // How many requests had a path that starts with `prefix`.
  size_t requestCount(const std::string& prefix) const;

 private:
  TempDir dir_;
  std::string root_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace morvane::test
