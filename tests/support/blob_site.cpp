/*
 * Runs one HttpsServer for as long as the object lives and passes each call on to it. The server
 * type is defined only here, so users of the header need no TLS or socket includes.
 */
#include "tests/support/blob_site.hpp"

#include "tests/support/https_server.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane::test {

struct BlobSite::Server {
  HttpsServer https;
};

BlobSite::BlobSite() {
  trustSharedCa();
  server_ = std::make_unique<Server>();
}

// Defaulted here, where Server is complete, as unique_ptr needs that to delete it; this also stops
// the server.
BlobSite::~BlobSite() = default;

std::string BlobSite::url() const { return server_->https.url(); }

std::string BlobSite::unreachableUrl() {
  return "https://127.0.0.1:" + std::to_string(unusedPort());
}

std::string BlobSite::serveBlob(const std::string& content) {
  return server_->https.serveBlob(content);
}

void BlobSite::answer(const std::string& path, const std::string& body) {
  server_->https.on(path, respond::ok(body));
}

void BlobSite::answerUnsized(const std::string& path, const std::string& body) {
  server_->https.on(path, respond::unsized(body));
}

size_t BlobSite::requestCount(std::string_view path) const {
  return path.empty() ? server_->https.requests().size() : server_->https.requestCount(path);
}

}  // namespace morvane::test
