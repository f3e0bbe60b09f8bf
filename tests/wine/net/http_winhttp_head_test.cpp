// The WinHTTP client's HEAD: a real HEAD request, the length a GET would bring, no body.
#include <gtest/gtest.h>

#include "net/windows/http_client.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/wine/support/plain_server.hpp"

namespace morvane {
namespace {

TEST(WinHttpClient, HeadReportsTheLengthWithoutABody) {
  test::PlainServer server;
  server.on("/blob", [](const test::PlainRequest&, test::PlainReply& r) {
    r.send("HTTP/1.1 200 OK\r\nContent-Length: 12345\r\n\r\n");
  });
  server.on("/moved", [&](const test::PlainRequest&, test::PlainReply& r) {
    r.answer(302, "Found", "", "Location: /blob\r\n");
  });
  auto client = newWinHttpClient(WinHttpOptions{});
  test::RecordingSink sink;
  auto got = client->head(server.url("/moved"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.statusCalls, 1);
  EXPECT_EQ(sink.code, 200);
  EXPECT_EQ(sink.contentLength, 12345);
  EXPECT_EQ(sink.dataCalls, 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.head.rfind("HEAD ", 0), 0u) << request.head;
  }
}

}  // namespace
}  // namespace morvane
