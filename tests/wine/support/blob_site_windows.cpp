/*
 * Runs an HTTP site for tests on top of one PlainServer, which each BlobSite owns for its whole
 * life. Answers are registered by path, and the requests the server has logged can be counted
 * afterwards. Blobs are filed under the SHA-256 of their content, so the digest that comes back is
 * enough to find them.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

#include "release/hash.hpp"
#include "tests/support/blob_site.hpp"
#include "tests/wine/support/plain_server.hpp"

namespace morvane::test {

struct BlobSite::Server {
  PlainServer plain;
};

BlobSite::BlobSite() : server_(std::make_unique<Server>()) {}

BlobSite::~BlobSite() = default;

std::string BlobSite::url() const { return server_->plain.url(); }

std::string BlobSite::unreachableUrl() {
  // A port bound and released at once (the server has started Winsock).
  const BlobSite started;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // The port is still zero here, which lets the system pick a free one; getsockname then writes
  // the chosen port into address.
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  ::closesocket(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

std::string BlobSite::serveBlob(const std::string& content) {
  const std::string digest = sha256Hex(content);
  answer("/game/blobs/" + digest, content);
  return digest;
}

void BlobSite::answer(const std::string& path, const std::string& body) {
  server_->plain.on(
      path, [body](const PlainRequest&, PlainReply& reply) { reply.answer(200, "OK", body); });
}

// Sends no Content-Length, so the client learns where the body ends only from the connection
// closing.
void BlobSite::answerUnsized(const std::string& path, const std::string& body) {
  server_->plain.on(path, [body](const PlainRequest&, PlainReply& reply) {
    if (reply.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) reply.send(body);
    reply.close();
  });
}

size_t BlobSite::requestCount(std::string_view path) const {
  size_t count = 0;
  for (const auto& request : server_->plain.requests()) {
    const std::string_view target(request.target);
    // The query is cut off before comparing, so "/a?x=1" counts for "/a". An empty path counts
    // every request.
    if (path.empty() || target.substr(0, target.find('?')) == path) ++count;
  }
  return count;
}

}  // namespace morvane::test
