// What only the libcurl client has: its own settings, its error category and its limits.
#include "release/http_curl.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/https_server.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::RecordingSink;
namespace respond = test::respond;

// Runs clients against servers that each test starts for itself, with no fixture and no shared
// trust setup. The helper puts an authority file into the options, and a test may add a speed
// floor before newCurlHttpClient turns them into a client. Failures are compared as error codes in
// curlCategory(), so number and category must both match, while the RecordingSink shows how far
// the answer got.
CurlOptions trusting(const std::string& caFile) {
  CurlOptions options;
  options.caFile = caFile;
  return options;
}

TEST(CurlClientTest, TrustsAnExplicitAuthorityFile) {
  test::TestCa own("Own CA");
  HttpsServer server(test::ServerOptions::issuedBy(own));
  server.on("/x", respond::ok("mine"));

  auto ownClient = newCurlHttpClient(trusting(own.caFile()));
  RecordingSink sink;
  Status got = ownClient->get(server.url("/x"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.body, "mine");

  // The server and address are the same as before and only the authority file differs, so the
  // refusal can come only from trust.
  auto other = newCurlHttpClient(trusting(test::TestCa::shared().caFile()));
  RecordingSink refused;
  got = other->get(server.url("/x"), {}, refused);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), std::error_code(CURLE_PEER_FAILED_VERIFICATION, curlCategory()));
  EXPECT_NE(got.error().message().find("certificate"), std::string::npos) << got.error().message();
}

TEST(CurlClientTest, TransportErrorsCarryCurlsCodeAndDetail) {
  auto client = newCurlHttpClient(trusting(test::TestCa::shared().caFile()));
  // Nothing listens on this port, so the connection fails before TLS and the authority file plays
  // no part.
  const int port = test::unusedPort();
  RecordingSink sink;
  Status got = client->get("https://127.0.0.1:" + std::to_string(port) + "/x", {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), std::error_code(CURLE_COULDNT_CONNECT, curlCategory()));
  // curl_easy_strerror's text, then the error buffer's detail naming the port.
  EXPECT_TRUE(got.error().message().starts_with("Couldn't connect to server"))
      << got.error().message();
  EXPECT_NE(got.error().message().find(std::to_string(port)), std::string::npos)
      << got.error().message();
}

TEST(CurlClientTest, AbortsATransferThatStalls) {
  HttpsServer server;
  // The head arrives, then no body byte at all.
  server.on("/stall", respond::stallAfter(std::string(1000, 's'), 0));
  CurlOptions options = trusting(test::TestCa::shared().caFile());
  // Both values return in the expected message: 1024 bytes and 1 s.
  options.lowSpeed = {.bytes = 1024, .window = 1s};
  auto client = newCurlHttpClient(options);
  RecordingSink sink;
  const auto start = std::chrono::steady_clock::now();
  Status got = client->get(server.url("/stall"), {}, sink);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), std::error_code(CURLE_OPERATION_TIMEDOUT, curlCategory()));
  EXPECT_EQ(got.error().message(), "Timeout was reached: fewer than 1024 bytes arrived in 1 s");
  // The failure comes after the head, so a caller can have a status and still get an error.
  EXPECT_EQ(sink.statusCalls, 1);
  EXPECT_EQ(sink.body, "");
  EXPECT_LT(took, 30s);
}

TEST(CurlClientTest, TheSpeedFloorCutsADripButNotASteadySlowTransfer) {
  HttpsServer server;
  // A byte every 50 ms: some 20 bytes a second, under a floor of 1024 a second.
  server.on("/drip", respond::slow(std::string(100'000, 'd'), 1, 50ms));
  // 64 KiB every 100 ms stays far above it, however long the whole takes.
  server.on("/steady", respond::slow(std::string(640 * 1024, 's'), 64 * 1024, 100ms));
  CurlOptions options = trusting(test::TestCa::shared().caFile());
  // The drip brings about 20 bytes per window and is cut; the steady answer brings about 640 KiB
  // and passes.
  options.lowSpeed = {.bytes = 1024, .window = 1s};
  auto client = newCurlHttpClient(options);

  RecordingSink dripped;
  Status got = client->get(server.url("/drip"), {}, dripped);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), std::error_code(CURLE_OPERATION_TIMEDOUT, curlCategory()));
  // The body is not empty by rule: bytes that came before the cut may already have reached the
  // sink.
  EXPECT_LT(dripped.body.size(), 1024u);

  RecordingSink steady;
  // The same client is used again, so a timed-out transfer must not spoil the next one.
  got = client->get(server.url("/steady"), {}, steady);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(steady.body.size(), 640u * 1024);
}

TEST(CurlClientTest, PlainHttpWorksToo) {
  HttpsServer server(test::ServerOptions::plainHttp());
  server.on("/p", respond::ok("plain"));
  RecordingSink sink;
  // No certificate is involved here, so the default client works without any trust setup.
  Status got = newDefaultHttpClient()->get(server.url("/p"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.body, "plain");
}

}  // namespace
}  // namespace morvane
