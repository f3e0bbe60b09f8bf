// The platform's HTTP client, libcurl here, against real servers on 127.0.0.1: what
// reaches the sink, redirects, faults on the wire, cancellation, TLS trust, parallel use,
// and what only the libcurl client has: its settings, its error category and its limits.
#include "net/linux/http_client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/watchdog.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::RecordingSink;
namespace respond = test::respond;

// Gives each test its own https server and a default client that trusts it. SetUpTestSuite runs
// before the first fixture is built, so the trust is in place when the member initialiser below
// creates the client.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustSharedCa(); }

  // A default stop_token has no stop state, so a call without one can never be cancelled.
  Status get(const std::string& url, RecordingSink& sink, std::stop_token stop = {}) {
    return client->get(url, stop, sink);
  }

  // Declared ahead of the client, so it is built first and destroyed last.
  HttpsServer server;
  std::shared_ptr<HttpClient> client = newDefaultHttpClient();
};

// A reason sent by the server wins even if it is unusual, as in "200 Fine Thanks". A code with
// neither a sent nor a standard reason gives the bare number, "599", with no trailing space.
TEST(StatusLineTest, FillsInTheStandardReasonOnlyWhenNoneCame) {
  struct Case {
    int code;
    std::string_view reason;
    std::string_view line;
  };
  const Case cases[] = {
      {503, "", "503 Service Unavailable"},
      {204, "No Content", "204 No Content"},
      {200, "Fine Thanks", "200 Fine Thanks"},
      {404, "", "404 Not Found"},
      {308, "", "308 Permanent Redirect"},
      {429, "", "429 Too Many Requests"},
      {599, "", "599"},
      {599, "Odd", "599 Odd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusLine(c.code, c.reason), c.line) << c.code;
  }
  EXPECT_EQ(standardReason(418), "I'm a teapot");
  EXPECT_EQ(standardReason(299), "");
}

TEST_F(HttpClientTest, SinkHearsTheStatusOnceBeforeTheBody) {
  // 3 MiB is far more than libcurl passes to one write callback, so this body arrives in many
  // pieces while the status must still be heard once.
  const std::string big(3 << 20, 'b');
  struct Case {
    std::string name;
    test::Handler handler;
    int code;
    std::string reason;
    // -1 when the response announces no length, as with a body that runs until close or a chunked
    // one; 0 when there is no body.
    int64_t contentLength;
    std::string body;
  };
  // Two cases guard against passing the wire through as it is. "interim first" sends two heads,
  // and counting the 100 would make two status calls; "chunked" must reach the sink as "abcde",
  // without the size lines around "abc" and "de".
  const std::vector<Case> cases = {
      {"ok", respond::ok("hello"), 200, "OK", 5, "hello"},
      {"empty", respond::status(204, "No Content"), 204, "No Content", 0, ""},
      {"no reason", respond::status(503, ""), 503, "", 0, ""},
      {"bare line",
       respond::raw("HTTP/1.1 599\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"), 599, "",
       3, "abc"},
      {"unsized", respond::unsized("until close"), 200, "OK", -1, "until close"},
      {"interim first",
       respond::raw("HTTP/1.1 100 Continue\r\n\r\n"
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"),
       200, "OK", 2, "hi"},
      {"chunked",
       respond::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"),
       200, "OK", -1, "abcde"},
      {"3 MiB", respond::ok(big), 200, "OK", static_cast<int64_t>(big.size()), big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the path, so the newest handler has to replace the one before it.
    server.on("/x", c.handler);
    RecordingSink sink;
    Status got = get(server.url("/x"), sink);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(sink.statusCalls, 1);
    EXPECT_FALSE(sink.dataBeforeStatus);
    EXPECT_EQ(sink.code, c.code);
    EXPECT_EQ(sink.reason, c.reason);
    EXPECT_EQ(sink.contentLength, c.contentLength);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 3 MiB of body; the size is shown
    // instead.
    EXPECT_TRUE(sink.body == c.body) << sink.body.size() << " bytes";
  }
}

TEST_F(HttpClientTest, SendsAPlainGetNamingTheLauncher) {
  server.on("/manifest", respond::ok("{}"));
  RecordingSink sink;
  ASSERT_TRUE(get(server.url("/manifest?channel=beta"), sink));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The handler is registered for the path alone, yet the query must still reach the server
  // unchanged.
  EXPECT_EQ(requests[0].target, "/manifest?channel=beta");
  EXPECT_TRUE(requests[0].header("User-Agent").starts_with("MorvaneLauncher/"))
      << requests[0].header("User-Agent");
  EXPECT_EQ(requests[0].header("Content-Length"), "");
}

// The chain is http /start, http /hop1, https /hop2, /hop3, then /final: four redirects with four
// different codes. The two last Location values lack a scheme or a host and have to be resolved
// against the https hop that sent them.
TEST_F(HttpClientTest, FollowsRedirectsUpToHttpsAndReportsOnlyTheFinalResponse) {
  HttpsServer plain(test::ServerOptions::plainHttp());
  plain.on("/start", respond::redirect(301, plain.url("/hop1")));
  plain.on("/hop1", respond::redirect(302, server.url("/hop2")));
  server.on("/hop2", respond::redirect(307, "/hop3"));  // relative
  server.on("/hop3", respond::redirect(308, "//127.0.0.1:" + std::to_string(server.port()) +
                                                "/final"));  // the scheme of the hop
  server.on("/final", respond::ok("arrived"));

  RecordingSink sink;
  Status got = get(plain.url("/start"), sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.statusCalls, 1);
  EXPECT_EQ(sink.code, 200);
  EXPECT_EQ(sink.body, "arrived");
  EXPECT_EQ(server.requestCount("/final"), 1u);
}

// The scheme of the current hop decides, not that of the first address: the second start begins in
// plain http, moves up to https and is refused on the way down. The third spells the scheme in
// capitals, so the check must ignore case.
TEST_F(HttpClientTest, NeverFollowsARedirectFromHttpsDownToHttp) {
  HttpsServer plain(test::ServerOptions::plainHttp());
  plain.on("/clear", respond::ok("in clear"));
  plain.on("/up", respond::redirect(302, server.url("/down")));
  server.on("/down", respond::redirect(302, plain.url("/clear")));
  server.on("/shouting",
            respond::redirect(301, "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/clear"));
  for (const std::string& start :
       {server.url("/down"), plain.url("/up"), server.url("/shouting")}) {
    SCOPED_TRACE(start);
    RecordingSink sink;
    Status got = get(start, sink);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("refused a redirect from https to plain http"))
        << got.error().message();
    // The refused 302 or 301 is not passed to the sink as if it were the answer.
    EXPECT_EQ(sink.statusCalls, 0);
  }
  // Counted at the plain server, because an error returned to the caller alone would not prove
  // that no request went out in clear.
  EXPECT_EQ(plain.requestCount("/clear"), 0u);
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  server.onPrefix("/r/", [](const test::Request& request, test::Reply& reply) {
    // "/r/" is three characters long, so "/r/10" leaves "10". That start is redirected ten times
    // and answered on the eleventh request, at /r/0.
    const int n = std::stoi(request.path.substr(3));
    if (n == 0) {
      // The respond functions return a handler; here it is called at once with the current request
      // and reply.
      respond::ok("end")(request, reply);
    } else {
      respond::redirect(302, "/r/" + std::to_string(n - 1))(request, reply);
    }
  });
  RecordingSink ten;
  Status got = get(server.url("/r/10"), ten);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(ten.body, "end");

  RecordingSink eleven;
  got = get(server.url("/r/11"), eleven);
  ASSERT_FALSE(got);
  EXPECT_EQ(eleven.statusCalls, 0) << "a redirect limit is no response";

  server.on("/loop", respond::redirect(302, "/loop"));
  RecordingSink loop;
  ASSERT_FALSE(get(server.url("/loop"), loop));
  EXPECT_EQ(loop.statusCalls, 0);
  // The first request plus ten followed redirects make 11; the redirect in the eleventh answer is
  // not followed.
  EXPECT_EQ(server.requestCount("/loop"), 11u);
}

TEST_F(HttpClientTest, RedirectsOnlyToHttpAndHttps) {
  test::TempDir dir;
  dir.write("secret", "local file");
  server.on("/away", respond::redirect(302, "file://" + dir.file("secret")));
  RecordingSink sink;
  ASSERT_FALSE(get(server.url("/away"), sink));
  EXPECT_EQ(sink.statusCalls, 0);
  EXPECT_EQ(sink.body, "");
}

TEST_F(HttpClientTest, NothingListeningIsAnErrorBeforeAnyResponseNamingThePort) {
  const int port = test::unusedPort();
  RecordingSink sink;
  Status got = get("https://127.0.0.1:" + std::to_string(port) + "/x", sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(sink.statusCalls, 0);
  // An error_code is equal only when number and category both match, so this also pins the error
  // to curlCategory.
  EXPECT_EQ(got.error().code(), std::error_code(CURLE_COULDNT_CONNECT, curlCategory()));
  // curl_easy_strerror's text, then the error buffer's detail naming the port.
  EXPECT_TRUE(got.error().message().starts_with("Couldn't connect to server"))
      << got.error().message();
  EXPECT_NE(got.error().message().find(std::to_string(port)), std::string::npos)
      << got.error().message();
}

// The sink has already heard a 200 when the transfer fails, so a caller cannot take the status
// alone as success; the returned Status decides.
TEST_F(HttpClientTest, BodyThatBreaksOffFailsAfterTheStatus) {
  const std::string body(100000, 'z');
  struct Case {
    std::string name;
    test::Handler handler;
  };
  // The first case drops the connection after 1000 of 100000 bytes; the second announces 5000
  // bytes and sends 9.
  const std::vector<Case> cases = {
      {"reset", respond::resetAfter(body, 1000)},
      {"short", respond::declaredLength(5000, "only this")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("/broken", c.handler);
    RecordingSink sink;
    Status got = get(server.url("/broken"), sink);
    ASSERT_FALSE(got);
    EXPECT_EQ(sink.statusCalls, 1);
    EXPECT_EQ(sink.code, 200);
    // Only an upper bound is checked, since a reset may discard bytes that were sent but not yet
    // read. Both cases send well under 5000.
    EXPECT_LT(sink.body.size(), 5000u);
  }
}

TEST_F(HttpClientTest, SinkErrorsComeBackUnchangedAndEndTheTransfer) {
  // 8 MiB cannot arrive in one chunk, so there is still body to come when the sink refuses.
  const std::string big(8 << 20, 'q');
  server.on("/big", respond::ok(big));

  RecordingSink atStatus;
  atStatus.refuseStatus = makeError(errc::bad_status, "not this one");
  Status got = get(server.url("/big"), atStatus);
  ASSERT_FALSE(got);
  // When a callback refuses data, libcurl reports only a general write error. The client has to
  // keep the sink's own error and return that, with code and text intact.
  EXPECT_EQ(got.error().code(), make_error_code(errc::bad_status));
  EXPECT_EQ(got.error().message(), "not this one");
  EXPECT_EQ(atStatus.body, "");

  RecordingSink midBody;
  midBody.refuseDataAfter = 1;
  midBody.refuseData = makeError(errc::corrupt_file, "disk said no");
  got = get(server.url("/big"), midBody);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), make_error_code(errc::corrupt_file));
  EXPECT_EQ(got.error().message(), "disk said no");
  EXPECT_EQ(midBody.dataCalls, 1) << "no chunk after the refusal";
}

// Covers a cancel at two points: after 100 body bytes, and before any head has arrived, when no
// data callback would run to notice the stop.
TEST_F(HttpClientTest, CancellationEndsAStalledTransferPromptly) {
  // Each answer stalls until the client hangs up: a call that returns ended by its own
  // cancellation. A call still going a minute on fails, and the server's stop ends it.
  server.on("/midbody", respond::stallAfter(std::string(1000, 's'), 100));
  server.on("/nohead", respond::stallBeforeHead());
  for (const char* path : {"/midbody", "/nohead"}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    // Waiting until the server has seen the request makes the stop hit a running transfer rather
    // than one that never started. The jthread joins at the end of the iteration, before the stop
    // source it uses is destroyed.
    std::jthread canceller([&] {
      test::eventually([&] { return server.requestCount(path) > 0; }, 60s);
      stop.request_stop();
    });
    // If the cancel has no effect, stopping the server after 120 s breaks the stalled connection,
    // so the test fails instead of hanging.
    test::Watchdog watchdog(120s, [&] { server.stop(); });
    RecordingSink sink;
    const auto start = std::chrono::steady_clock::now();
    const Status got = client->get(server.url(path), stop.get_token(), sink);
    const auto took = std::chrono::steady_clock::now() - start;
    // A true result means the watchdog had to step in, so the call did not end by its own
    // cancellation.
    ASSERT_FALSE(watchdog.stop()) << "the cancelled call did not return";
    ASSERT_FALSE(got);
    EXPECT_TRUE(is(got.error(), errc::canceled)) << got.error().message();
    // The duration is printed, not checked; the pass rests on the call returning before the
    // watchdog fires.
    std::cout << "[ figure ] cancel " << path << " returned after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  }
}

TEST_F(HttpClientTest, AStopRequestedBeforehandSendsNothing) {
  server.on("/x", respond::ok("x"));
  std::stop_source stop;
  stop.request_stop();
  RecordingSink sink;
  Status got = get(server.url("/x"), sink, stop.get_token());
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), errc::canceled));
  // The stop is noticed before a request goes out, so the server has nothing on record.
  EXPECT_EQ(server.requests().size(), 0u);
}

// Leaves every option but the authority file at its default; the speed tests add their limit on
// top.
CurlOptions trusting(const std::string& caFile) {
  CurlOptions options;
  options.caFile = caFile;
  return options;
}

// Whichever authorities a client trusts, a server's certificate from another one ends the
// exchange in the handshake.
TEST_F(HttpClientTest, RefusesACertificateFromAnUntrustedAuthority) {
  test::TestCa stranger("Stranger CA");
  HttpsServer untrusted(test::ServerOptions::issuedBy(stranger));
  untrusted.on("/x", respond::ok("should not be read"));
  // Both clients trust the shared test authority, one through its environment and one through a
  // named file. What fails is the issuer, not a client that trusts nobody.
  const struct {
    const char* trust;
    std::shared_ptr<HttpClient> client;
  } cases[] = {
      {"the system's and SSL_CERT_FILE's", newDefaultHttpClient()},
      {"an explicit authority file", newCurlHttpClient(trusting(test::TestCa::shared().caFile()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trust);
    RecordingSink sink;
    Status got = c.client->get(untrusted.url("/x"), {}, sink);
    ASSERT_FALSE(got);
    EXPECT_EQ(sink.statusCalls, 0);
    EXPECT_EQ(got.error().code(), std::error_code(CURLE_PEER_FAILED_VERIFICATION, curlCategory()));
    EXPECT_NE(got.error().message().find("certificate"), std::string::npos)
        << got.error().message();
  }
  EXPECT_EQ(untrusted.requests().size(), 0u) << "no request may pass an unverified handshake";
}

TEST_F(HttpClientTest, TrustsAnExplicitAuthorityFile) {
  // This authority is not the shared one, so only the file passed in the options can make the get
  // succeed.
  test::TestCa own("Own CA");
  HttpsServer caServer(test::ServerOptions::issuedBy(own));
  caServer.on("/x", respond::ok("mine"));
  RecordingSink sink;
  Status got = newCurlHttpClient(trusting(own.caFile()))->get(caServer.url("/x"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.body, "mine");
}

TEST_F(HttpClientTest, TrustsTheAuthorityNamedBySslCertFile) {
  test::TestCa other("Other CA");
  HttpsServer caServer(test::ServerOptions::issuedBy(other));
  caServer.on("/x", respond::ok("trusted"));
  ::setenv("SSL_CERT_FILE", other.caFile().c_str(), 1);
  // The client has to be created while SSL_CERT_FILE names the other authority. The get runs after
  // trust has been switched back, so it succeeds only if the client kept the choice made at its
  // creation.
  auto defaultClient = newDefaultHttpClient();
  // Comes before any assertion, because a failed ASSERT leaves the test at once and later default
  // clients would then be left with the wrong authority.
  test::trustSharedCa();
  RecordingSink sink;
  Status got = defaultClient->get(caServer.url("/x"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.body, "trusted");
}

TEST_F(HttpClientTest, ClientsShareOneConnectionPool) {
  server.on("/x", respond::ok("again"));
  for (int i = 0; i < 5; ++i) {
    RecordingSink sink;
    // A new client is made and dropped in each round, so the connection can be reused only if the
    // pool outlives the client that opened it.
    ASSERT_TRUE(newDefaultHttpClient()->get(server.url("/x"), {}, sink));
  }
  EXPECT_EQ(server.requestCount("/x"), 5u);
  // A pool for each client would show five connections here.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpClientTest, ServesEightThreadsAtOnce) {
  constexpr int threads = 8;
  constexpr int perThread = 4;
  server.onPrefix("/n/", [](const test::Request& request, test::Reply& reply) {
    reply.pause(100ms);  // long enough that the requests overlap
    respond::ok("body of " + request.path)(request, reply);
  });
  // Workers only count their successes, and the main thread checks the total: 8 threads with 4
  // requests each make 32.
  std::atomic<int> good{0};
  {
    // Leaving this block joins every worker, so the counters below are read after the last request
    // has ended.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      // t is captured by value because the loop changes it while the thread runs. What is captured
      // by reference outlives the join.
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          const std::string path = "/n/" + std::to_string(t) + "-" + std::to_string(i);
          RecordingSink sink;
          // Each path is unique, such as /n/3-2, and comes back in the body, so answers mixed up
          // between threads would not match.
          if (client->get(server.url(path), {}, sink) && sink.body == "body of " + path) {
            ++good;
          }
        }
      });
    }
  }
  EXPECT_EQ(good.load(), threads * perThread);
  EXPECT_GT(server.maxInFlight(), 1) << "requests were serialised";
  // Each worker's handles keep their connection for the next request they carry.
  EXPECT_LE(server.connections(), threads);
  std::cout << "[ figure ] in flight at once: " << server.maxInFlight() << " of " << threads
            << "\n";
}

TEST(CurlClientTest, AbortsATransferThatStalls) {
  HttpsServer server;
  // The head arrives, then no body byte at all.
  server.on("/stall", respond::stallAfter(std::string(1000, 's'), 0));
  // No fixture has set up trust here, so the client is given the shared authority's file directly.
  CurlOptions options = trusting(test::TestCa::shared().caFile());
  options.lowSpeed = {.bytes = 1024, .window = 1s};
  auto client = newCurlHttpClient(options);
  RecordingSink sink;
  const auto start = std::chrono::steady_clock::now();
  Status got = client->get(server.url("/stall"), {}, sink);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), std::error_code(CURLE_OPERATION_TIMEDOUT, curlCategory()));
  // The numbers in the message come from the limit set above: 1024 bytes and a window of 1 s.
  EXPECT_EQ(got.error().message(), "Timeout was reached: fewer than 1024 bytes arrived in 1 s");
  // The head came through before the stall, so the sink hears the status although the call fails.
  EXPECT_EQ(sink.statusCalls, 1);
  EXPECT_EQ(sink.body, "");
  // A loose bound: the window is 1 s, and the rest is room for a busy machine.
  EXPECT_LT(took, 30s);
}

TEST(CurlClientTest, TheSpeedFloorCutsADripButNotASteadySlowTransfer) {
  HttpsServer server;
  // A byte every 50 ms: some 20 bytes a second, under a floor of 1024 a second.
  server.on("/drip", respond::slow(std::string(100'000, 'd'), 1, 50ms));
  // 64 KiB every 100 ms stays far above it, however long the whole takes.
  server.on("/steady",
            respond::slow(std::string(size_t{640} * 1024, 's'), size_t{64} * 1024, 100ms));
  CurlOptions options = trusting(test::TestCa::shared().caFile());
  // The floor applies to the rate, not the total time. The drip would need about 5000 s for its
  // 100,000 bytes; the steady body is ten pieces of 64 KiB, about 1 s in all, at hundreds of times
  // the floor.
  options.lowSpeed = {.bytes = 1024, .window = 1s};
  auto client = newCurlHttpClient(options);

  RecordingSink dripped;
  Status got = client->get(server.url("/drip"), {}, dripped);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), std::error_code(CURLE_OPERATION_TIMEDOUT, curlCategory()));
  // At some 20 bytes a second, 1024 bytes would take about 51 s, so a smaller body shows that the
  // transfer was cut early.
  EXPECT_LT(dripped.body.size(), 1024u);

  RecordingSink steady;
  got = client->get(server.url("/steady"), {}, steady);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(steady.body.size(), 640u * 1024);
}

// Plain http is accepted as a starting address; only the step down from https is refused.
TEST(CurlClientTest, PlainHttpWorksToo) {
  HttpsServer server(test::ServerOptions::plainHttp());
  server.on("/p", respond::ok("plain"));
  RecordingSink sink;
  Status got = newDefaultHttpClient()->get(server.url("/p"), {}, sink);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(sink.body, "plain");
}

TEST_F(HttpClientTest, GetWholeKeepsAtMostTheLimit) {
  const std::string body(100, 'w');
  server.on("/w", respond::ok(body));
  struct Case {
    int64_t maxBytes;
    size_t kept;
    bool truncated;
  };
  // The body is 100 bytes. A limit of exactly 100 keeps it all and is not a truncation, while 99
  // is; -1 means no limit, and 0 keeps nothing but still reports that something was cut.
  for (const Case c : {Case{10, 10, true}, Case{99, 99, true}, Case{100, 100, false},
                       Case{-1, 100, false}, Case{0, 0, true}}) {
    SCOPED_TRACE(c.maxBytes);
    bool responded = false;
    auto got = getWhole(*client, server.url("/w"), {}, c.maxBytes, &responded);
    // Reaching the limit is a success; the caller learns of the cut only from the truncated flag.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(responded);
    EXPECT_EQ(got->code, 200);
    EXPECT_EQ(got->body.size(), c.kept);
    EXPECT_EQ(got->truncated, c.truncated);
  }

  server.on("/down", respond::status(503, "Service Unavailable", "later"));
  bool responded = false;
  auto down = getWhole(*client, server.url("/down"), {}, -1, &responded);
  // An error status is still a result. The call fails only when the exchange itself does, so
  // callers have to look at the code.
  ASSERT_TRUE(down);
  EXPECT_EQ(down->code, 503);
  EXPECT_EQ(down->reason, "Service Unavailable");
  EXPECT_EQ(down->body, "later");

  // responded is still true from the answered call above, so finding it false afterwards shows
  // that getWhole resets it rather than only ever setting it.
  auto nobody = getWhole(*client, "https://127.0.0.1:" + std::to_string(test::unusedPort()), {}, -1,
                         &responded);
  EXPECT_FALSE(nobody);
  EXPECT_FALSE(responded);
}

TEST(CheckRequestUrlTest, AcceptsAbsoluteAddressesOnly) {
  EXPECT_TRUE(checkRequestUrl("https://example.test/api/v1/game/manifest?channel=beta"));
  EXPECT_TRUE(checkRequestUrl("http://127.0.0.1:8080/game/blobs/ab"));
  // In order: nothing at all, no scheme, a space in the host, an IPv6 bracket that is never
  // closed, and a port above 65535.
  for (const char* bad : {"", "no scheme here", "https://exa mple.test/x", "https://[::1/x",
                          "https://host:99999/x"}) {
    SCOPED_TRACE(bad);
    Status checked = checkRequestUrl(bad);
    ASSERT_FALSE(checked);
    // A bad address is reported under the launcher's own error code, not as a libcurl error.
    EXPECT_EQ(checked.error().code(), make_error_code(errc::invalid_argument));
  }
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// An error page is not waited for: its status is the answer, even when its body breaks off.
TEST(GetWholeIfOkTest, EndsAtTheHeadOfAnErrorAnswer) {
  test::HttpsServer server;
  // Announces 100000 bytes but sends 35, so a client that waits for the whole body ends in an
  // error.
  server.on("/gone", test::respond::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 100000\r\n\r\n"
                                        "only the start of a long error page"));
  server.on("/build", test::respond::ok("the build"));
  auto client = newCurlHttpClient({.caFile = server.caFile()});

  // The control for the next call: the same answer read in full must fail. The limit of 1 MiB lies
  // above the announced length, so it cannot end the read early.
  auto broken = getWhole(*client, server.url("/gone"), {}, 1 << 20);
  EXPECT_FALSE(broken) << "a plain getWhole reads the error body and trips on its end";

  auto gone = getWholeIfOk(*client, server.url("/gone"), {}, 1 << 20);
  // A 404 counts as a successful call, with code and reason filled in; the missing rest of the
  // page is never noticed.
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(gone->code, 404);
  EXPECT_EQ(gone->reason, "Not Found");
  // Empty even though the server sent some of the page: nothing of an error body is kept.
  EXPECT_EQ(gone->body, "");

  // With a 200 the body is read to its end, as getWhole would.
  auto build = getWholeIfOk(*client, server.url("/build"), {}, 1 << 20);
  ASSERT_TRUE(build) << build.error().message();
  EXPECT_EQ(build->code, 200);
  EXPECT_EQ(build->body, "the build");
}

}  // namespace
}  // namespace morvane
