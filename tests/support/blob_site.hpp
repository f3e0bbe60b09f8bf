// A game site on 127.0.0.1 that serves blobs, for tests of what a client does with the
// bytes: HTTPS from the test authority (trusted for the test) on Linux; plain HTTP on
// Windows, whose test build has no TLS server of its own (WinHTTP's TLS is tested against
// openssl s_server there).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace morvane::test {

class BlobSite {
 public:
  BlobSite();
  ~BlobSite();
  BlobSite(const BlobSite&) = delete;
  BlobSite& operator=(const BlobSite&) = delete;

  // The site's address, without a trailing slash.
  std::string url() const;
  // An address on 127.0.0.1 where nothing listens, in the same scheme.
  static std::string unreachableUrl();

  // 200 with `content` at /game/blobs/<its SHA-256>; returns the digest.
  std::string serveBlob(const std::string& content);
  // 200 with `body` at `path` and a Content-Length; replaces what the path answered.
  void answer(const std::string& path, const std::string& body);
  // 200 with `body` at `path` and no Content-Length: the body ends when the site closes
  // the connection.
  void answerUnsized(const std::string& path, const std::string& body);

  // Requests received for `path`; all requests when `path` is empty.
  size_t requestCount(std::string_view path = {}) const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace morvane::test
