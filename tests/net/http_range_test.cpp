// Ranged GETs of the platform's client against a server on 127.0.0.1: the Range header it
// sends, and which answers reach the sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

namespace respond = test::respond;

// Tests the range check at two levels. The first table hands checkContentRange header texts for
// one fixed range; the second has a real client fetch bytes 10-19 from a local server whose
// handler changes with each case. Answers with status 206 are put together by hand, so their
// Content-Range and body can differ from what was asked. In both tables a wrong range must come
// back as errc::bad_status, and in the second the sink must also stay untouched.
TEST(ContentRangeTest, OnlyTheRangeAskedPasses) {
  // Both ends are inclusive, so this is ten bytes and a resource must be at least 20 bytes long to
  // hold them: "/20" passes and "/19" fails. A total of "*" passes too.
  const ByteRange asked{10, 19};
  struct Case {
    std::string header;
    bool passes;
  };
  const Case cases[] = {
      {"bytes 10-19/100", true},
      {"bytes 10-19/20", true},
      {"bytes 10-19/*", true},
      {" bytes 10-19/100 ", true},
      {"bytes 10-19/19", false},  // the resource would end inside the
                                  // range
      {"bytes 14-23/100", false},
      {"bytes 10-20/100", false},
      {"bytes 0-19/100", false},
      {"bytes 10-19", false},
      {"bytes 10-19/1x", false},
      {"", false},
      {"items 10-19/100", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const Status checked = checkContentRange(c.header, asked);
    EXPECT_EQ(checked.has_value(), c.passes);
    if (!checked) {
      EXPECT_TRUE(is(checked.error(), errc::bad_status));
    }
  }
}

// An empty contentRange leaves the header out altogether. Content-Length is counted from the body,
// so the answer is complete as HTTP and only its range can be the reason for a refusal.
std::string partial(const std::string& contentRange, const std::string& body) {
  return "HTTP/1.1 206 Partial Content\r\n" +
         (contentRange.empty() ? "" : "Content-Range: " + contentRange + "\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HttpRangeTest, AnExactPartialAnswerOrAWholeOneReachesTheSink) {
  test::trustSharedCa();
  test::HttpsServer server;
  const auto client = newDefaultHttpClient();
  const std::string whole = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string part = whole.substr(10, 10);
  struct Case {
    const char* name;
    test::Handler handler;
    bool ok;
    int code;
    std::string body;
  };
  // ok tells whether the call succeeds, not whether the status is a good one: the 404 reaches the
  // sink with its body. Only the 206 answers are held to their Content-Range.
  const std::vector<Case> cases = {
      {"the range asked", respond::raw(partial("bytes 10-19/36", part)), true, 206, part},
      {"a server that ignores ranges", respond::ok(whole), true, 200, whole},
      {"a missing blob", respond::status(404, "Not Found", "gone"), true, 404, "gone"},
      // Shifted bytes, as a broken cache once sent them.
      {"another range", respond::raw(partial("bytes 14-23/36", whole.substr(14, 10))), false, 0,
       ""},
      {"no Content-Range", respond::raw(partial("", part)), false, 0, ""},
  };
  int served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/blob" + std::to_string(++served);
    server.on(path, c.handler);
    test::RecordingSink sink;
    const Status got = client->getRange(server.url(path), {10, 19}, {}, sink);
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    if (c.ok) {
      EXPECT_EQ(sink.code, c.code);
      EXPECT_EQ(sink.body, c.body);
    } else {
      EXPECT_TRUE(is(got.error(), errc::bad_status)) << got.error().message();
      EXPECT_EQ(sink.statusCalls, 0) << "a wrong range never reaches the sink";
      EXPECT_TRUE(sink.body.empty());
    }
    const auto requests = server.requests();
    // One request for each case so far, so a refused answer is not followed by a second try.
    ASSERT_EQ(requests.size(), static_cast<size_t>(served));
    EXPECT_EQ(requests.back().header("Range"), "bytes=10-19");
  }
}

}  // namespace
}  // namespace morvane
