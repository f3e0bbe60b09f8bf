// HEAD requests: the platform's client sends a real HEAD and reports the length a GET would
// bring; a client that knows only GET falls back to a GET that ends at the status.
#include <gtest/gtest.h>

#include <string>

#include "net/http.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

using test::HttpsServer;
using test::RecordingSink;
namespace respond = test::respond;

// What a server sends for HEAD: the head of the GET answer, without its body.
test::Handler headOnly(int64_t length) {
  return [length](const test::Request&, test::Reply& reply) { reply.head(200, "OK", length); };
}

// A client with a GET of its own only, as tests and tools may inject.
class GetOnlyClient final : public HttpClient {
 public:
  Status get(const std::string& url, std::stop_token stop, ResponseSink& sink) override {
    return inner_->get(url, std::move(stop), sink);
  }

 private:
  std::shared_ptr<HttpClient> inner_ = newDefaultHttpClient();
};

class HttpHeadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustSharedCa(); }
  HttpsServer server;
};

TEST_F(HttpHeadTest, PlatformClientSendsHeadAndFollowsRedirects) {
  server.on("/blob", headOnly(12345));
  server.on("/moved", [location = server.url("/blob")](const test::Request&, test::Reply& r) {
    r.head(302, "Found", 5, {{"Location", location}});
  });
  auto client = newDefaultHttpClient();
  for (const std::string target : {"/blob", "/moved"}) {
    SCOPED_TRACE(target);
    RecordingSink sink;
    Status got = client->head(server.url(target), {}, sink);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(sink.statusCalls, 1);
    EXPECT_EQ(sink.code, 200);
    EXPECT_EQ(sink.contentLength, 12345);
    EXPECT_EQ(sink.dataCalls, 0);
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.method, "HEAD") << request.target;

  RecordingSink missing;
  ASSERT_TRUE(client->head(server.url("/nothing"), {}, missing));
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.dataCalls, 0);
}

TEST_F(HttpHeadTest, GetOnlyClientEndsItsGetAtTheStatus) {
  const std::string body(4 << 20, 'b');
  server.on("/blob", respond::ok(body));
  GetOnlyClient client;
  RecordingSink sink;
  Status got = client.head(server.url("/blob"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.code, 200);
  EXPECT_EQ(sink.contentLength, static_cast<int64_t>(body.size()));
  EXPECT_EQ(sink.dataCalls, 0);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");

  // The sink's own refusal still comes back as the error it is.
  RecordingSink refusing;
  refusing.refuseStatus = makeError(errc::bad_status, "no thanks");
  Status refused = client.head(server.url("/blob"), {}, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no thanks");
}

}  // namespace
}  // namespace morvane
