// The WinHTTP client against real servers on 127.0.0.1: an in-process plain HTTP server
// that misbehaves on request, and a TLS site served natively beside Wine.
#include <gtest/gtest.h>

#include "net/windows/http_client.hpp"

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <winhttp.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "os/os.hpp"
#include "os/windows/wide.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/wine/support/plain_server.hpp"
#include "tests/wine/support/windows_test_support.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::PlainReply;
using test::PlainRequest;

std::shared_ptr<HttpClient> client(std::chrono::milliseconds window = 60s, int64_t bytes = 1024) {
  WinHttpOptions options;
  options.lowSpeed = {.bytes = bytes, .window = window};
  return newWinHttpClient(options);
}

TEST(WinHttpClient, StreamsTheResponseWithStatusAndLength) {
  test::PlainServer server;
  const std::string body(300 * 1024, 'b');
  server.on("/blob", [&](const PlainRequest&, PlainReply& r) { r.answer(200, "OK", body); });
  test::RecordingSink sink;
  auto got = client()->get(server.url("/blob?x=1"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.statusCalls, 1);
  EXPECT_FALSE(sink.dataBeforeStatus);
  EXPECT_EQ(sink.code, 200);
  EXPECT_EQ(sink.reason, "OK");
  EXPECT_EQ(sink.contentLength, static_cast<int64_t>(body.size()));
  EXPECT_EQ(sink.body, body);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/blob?x=1");
  EXPECT_NE(requests[0].head.find("User-Agent: MorvaneLauncher/"), std::string::npos)
      << requests[0].head;
  EXPECT_EQ(requests[0].head.find("Cookie"), std::string::npos);
}

TEST(WinHttpClient, StatusesOtherThanOkReachTheSink) {
  test::PlainServer server;
  server.on("/gone", [](const PlainRequest&, PlainReply& r) { r.answer(503, "Busy", "later"); });
  test::RecordingSink sink;
  auto got = client()->get(server.url("/gone"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.code, 503);
  EXPECT_EQ(sink.reason, "Busy");
  EXPECT_EQ(sink.body, "later");

  test::RecordingSink missing;
  ASSERT_TRUE(client()->get(server.url("/nothing"), {}, missing));
  EXPECT_EQ(missing.code, 404);
}

TEST(WinHttpClient, FollowsUpToTenRedirects) {
  test::PlainServer server;
  for (int i = 0; i < 11; ++i) {
    const std::string next = i == 10 ? "/end" : "/r" + std::to_string(i + 1);
    server.on("/r" + std::to_string(i), [next, i](const PlainRequest&, PlainReply& r) {
      // Relative and absolute Locations alike, over the usual redirect codes.
      const int codes[] = {301, 302, 303, 307, 308};
      r.answer(codes[i % 5], "Moved", "", "Location: " + next + "\r\n");
    });
  }
  server.on("/end", [](const PlainRequest&, PlainReply& r) { r.answer(200, "OK", "arrived"); });

  test::RecordingSink ten;
  auto got = client()->get(server.url("/r1"), {}, ten);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(ten.code, 200);
  EXPECT_EQ(ten.body, "arrived");
  EXPECT_EQ(ten.statusCalls, 1) << "the sink hears only of the final response";

  test::RecordingSink eleven;
  got = client()->get(server.url("/r0"), {}, eleven);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "stopped after 10 redirects");
  EXPECT_EQ(eleven.statusCalls, 0);
}

TEST(WinHttpClient, ARedirectToAnotherSchemeIsRefused) {
  test::PlainServer server;
  server.on("/ftp", [](const PlainRequest&, PlainReply& r) {
    r.answer(302, "Found", "", "Location: ftp://127.0.0.1/file\r\n");
  });
  test::RecordingSink sink;
  auto got = client()->get(server.url("/ftp"), {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(sink.statusCalls, 0);
}

// What a server handler saw of a transfer it holds open: that the request came, and then
// whether the client hung up or the handler gave up first (a minute on).
struct HeldAnswer {
  enum Outcome { pending, clientLeft, serverGaveUp };
  std::atomic<bool> reached{false};
  std::atomic<int> outcome{pending};

  void hold(PlainReply& r) {
    reached = true;
    outcome = r.waitUntilGone(60s) ? clientLeft : serverGaveUp;
  }
  // Waits until `done` holds, a minute at most.
  template <class Pred>
  static bool await(Pred done) {
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !done() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    return done();
  }
};

// The server keeps each answer open until the client hangs up (a minute at most), so a
// transfer that returns while the server still holds it was ended by the cancellation, not
// by the server. (Wine's WinHTTP keeps the connection a while after a cancellation, so the
// hang-up itself is not waited for.)
TEST(WinHttpClient, CancellationEndsAStalledTransferPromptly) {
  test::PlainServer server;
  auto stalled = std::make_shared<HeldAnswer>();
  auto silent = std::make_shared<HeldAnswer>();
  server.on("/stall", [stalled](const PlainRequest&, PlainReply& r) {
    r.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst");
    stalled->hold(r);
  });
  server.on("/silent", [silent](const PlainRequest&, PlainReply& r) { silent->hold(r); });
  for (const auto& answer : {std::pair{"/stall", stalled}, std::pair{"/silent", silent}}) {
    const char* path = answer.first;
    const std::shared_ptr<HeldAnswer> held = answer.second;
    SCOPED_TRACE(path);
    std::stop_source stop;
    std::jthread canceller([&] {
      HeldAnswer::await([&] { return held->reached.load(); });
      stop.request_stop();
    });
    test::RecordingSink sink;
    auto got = client()->get(server.url(path), stop.get_token(), sink);
    EXPECT_NE(held->outcome.load(), HeldAnswer::serverGaveUp)
        << "the transfer outlasted the answer";
    ASSERT_FALSE(got);
    EXPECT_TRUE(is(got.error(), errc::canceled)) << got.error().message();
  }
}

TEST(WinHttpClient, AStalledOrDrippingTransferEndsAtTheSpeedFloor) {
  test::PlainServer server;
  auto stall = std::make_shared<HeldAnswer>();
  server.on("/stall", [stall](const PlainRequest&, PlainReply& r) {
    r.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst");
    stall->hold(r);
  });
  // A byte every 200 ms until the client hangs up (a minute at most): far below a floor of
  // 1,024 bytes a second, far above one of a byte in three seconds.
  auto drip = [](int bytes) {
    return [bytes](const PlainRequest&, PlainReply& r) {
      r.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n");
      for (int i = 0; i < bytes; ++i) {
        r.pause(200ms);
        if (!r.send("x")) return;
      }
    };
  };
  server.on("/drip", drip(300));
  server.on("/steady", drip(20));

  test::RecordingSink stalled;
  auto got = client(1s)->get(server.url("/stall"), {}, stalled);
  EXPECT_NE(stall->outcome.load(), HeldAnswer::serverGaveUp)
      << "the server ended it, not the floor";
  ASSERT_FALSE(got);
  EXPECT_EQ(stalled.body, "first");
  EXPECT_FALSE(is(got.error(), errc::canceled));
  EXPECT_EQ(got.error().code().value(), ERROR_WINHTTP_TIMEOUT) << got.error().message();

  // A drip that never stops is cut off as a stall is: fewer bytes than the floor a window.
  test::RecordingSink dripped;
  got = client(1s)->get(server.url("/drip"), {}, dripped);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("fewer than 1024 bytes arrived in 1 s"), std::string::npos)
      << got.error().message();
  EXPECT_LT(dripped.body.size(), 300u);

  // A slow transfer that keeps above the floor is no stall, however long it takes in all.
  test::RecordingSink slow;
  got = client(3s, 1)->get(server.url("/steady"), {}, slow);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(slow.body, std::string(20, 'x'));
}

TEST(WinHttpClient, TheSinksRefusalEndsTheTransferWithThatError) {
  test::PlainServer server;
  server.on("/big", [](const PlainRequest&, PlainReply& r) {
    r.answer(200, "OK", std::string(1 << 20, 'z'));
  });
  test::RecordingSink sink;
  sink.refuseDataAfter = 1;
  sink.refuseData = makeError(errc::corrupt_file, "enough");
  auto got = client()->get(server.url("/big"), {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "enough");
  EXPECT_TRUE(is(got.error(), errc::corrupt_file));
}

TEST(WinHttpClient, NoServerIsAnErrorBeforeAnyResponse) {
  test::RecordingSink sink;
  auto got = client()->get("http://127.0.0.1:1/x", {}, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(sink.statusCalls, 0);
  EXPECT_FALSE(got.error().message().empty());
}

TEST(WinHttpClient, AddressesAreCheckedByTheParser) {
  EXPECT_TRUE(checkRequestUrl("https://127.0.0.1:8443/api/v1/game/manifest?channel=beta"));
  auto bad = checkRequestUrl("not an address");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse \"not an address\": "))
      << bad.error().message();
}

TEST(WinHttpClient, ManyThreadsShareOneClient) {
  test::PlainServer server;
  server.on("/x", [](const PlainRequest& q, PlainReply& r) { r.answer(200, "OK", q.target); });
  auto shared = client();
  std::vector<std::jthread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        test::RecordingSink sink;
        const std::string target = "/x?t=" + std::to_string(t) + "&i=" + std::to_string(i);
        if (shared->get(server.url(target), {}, sink) && sink.body == target) ++good;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(good.load(), 40);
}

// ---- TLS, against the native site of the test fixture ----------------------------------

std::string tlsDir() { return "Z:" MORVANE_WINE_TLS_DIR; }

std::optional<int> tlsPort(const char* name) {
  auto text = os::readFile(tlsDir() + "/" + name + ".port");
  if (!text || text->empty()) return std::nullopt;
  return std::stoi(*text);
}

TEST(WinHttpClient, TlsIsVerifiedAgainstTheSystemStore) {
  const auto trusted = tlsPort("trusted");
  const auto untrusted = tlsPort("untrusted");
  ASSERT_TRUE(trusted && untrusted) << "the TLS site fixture is not running";
  ASSERT_TRUE(test::trustAuthority(tlsDir() + "/trusted-ca.pem"));

  test::RecordingSink good;
  auto got =
      client()->get("https://127.0.0.1:" + std::to_string(*trusted) + "/hello.txt", {}, good);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(good.code, 200);
  EXPECT_EQ(good.body, "hello over tls");

  test::RecordingSink refused;
  got =
      client()->get("https://127.0.0.1:" + std::to_string(*untrusted) + "/hello.txt", {}, refused);
  ASSERT_FALSE(got);
  EXPECT_EQ(refused.statusCalls, 0) << "nothing of an unverified server reaches the sink";
  // Windows names the certificate's fault; Wine reports a failed secure channel.
  const int code = got.error().code().value();
  EXPECT_EQ(got.error().code().category(), std::system_category());
  EXPECT_TRUE(code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
              code == ERROR_WINHTTP_SECURE_INVALID_CA)
      << got.error().message();
}

TEST(WinHttpClient, NeverFollowsARedirectFromHttpsDownToHttp) {
  const auto trusted = tlsPort("trusted");
  ASSERT_TRUE(trusted) << "the TLS site fixture is not running";
  ASSERT_TRUE(test::trustAuthority(tlsDir() + "/trusted-ca.pem"));
  test::RecordingSink sink;
  auto got =
      client()->get("https://127.0.0.1:" + std::to_string(*trusted) + "/to-plain.txt", {}, sink);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("refused a redirect from https to plain http"))
      << got.error().message();
  EXPECT_EQ(sink.statusCalls, 0);
}

TEST(WinHttpClient, RangedGetSendsTheRangeAndTakesOnlyThatRangeOrAWholeAnswer) {
  test::PlainServer server;
  const std::string whole = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct Case {
    const char* path;
    int code;
    std::string body;
    const char* contentRange;  // sent with a 206; empty: none
    bool ok;
  };
  const Case cases[] = {
      {"/exact", 206, whole.substr(10, 10), "bytes 10-19/36", true},
      {"/ignored", 200, whole, "", true},
      {"/shifted", 206, whole.substr(14, 10), "bytes 14-23/36", false},
      {"/unnamed", 206, whole.substr(10, 10), "", false},
  };
  for (const auto& c : cases) {
    server.on(c.path, [&c](const PlainRequest&, PlainReply& r) {
      const std::string extra =
          *c.contentRange ? std::string("Content-Range: ") + c.contentRange + "\r\n" : "";
      r.answer(c.code, c.code == 206 ? "Partial Content" : "OK", c.body, extra);
    });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::RecordingSink sink;
    auto got = client()->getRange(server.url(c.path), {10, 19}, {}, sink);
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    if (c.ok) {
      EXPECT_EQ(sink.code, c.code);
      EXPECT_EQ(sink.body, c.body);
    } else {
      EXPECT_TRUE(is(got.error(), errc::bad_status));
      EXPECT_EQ(sink.statusCalls, 0);
    }
  }
  for (const auto& request : server.requests()) {
    EXPECT_NE(request.head.find("Range: bytes=10-19\r\n"), std::string::npos) << request.head;
  }
}

}  // namespace
}  // namespace morvane
