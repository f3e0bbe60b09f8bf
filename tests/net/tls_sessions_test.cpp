// Many threads, each making new TLS connections to one server: every connection after the
// first may resume a session that another thread's handshake stored. libcurl 7.88 with
// OpenSSL hands the same session object to handshakes in several threads at once, which
// the TSan build of this test reports; the client keeps each thread's sessions its own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/linux/http_client.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

TEST(CurlTlsSessions, ThreadsThatReconnectAtOnceEachGetTheirAnswer) {
  constexpr int threads = 8;
  constexpr int perThread = 20;
  test::HttpsServer server;
  // Every answer closes its connection, so each request is a new handshake.
  server.onPrefix("/s/", test::respond::ok("ok", {{"Connection", "close"}}));
  CurlOptions options;
  options.caFile = test::TestCa::shared().caFile();
  auto client = newCurlHttpClient(options);
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          const std::string path = "/s/" + std::to_string(t) + "-" + std::to_string(i);
          test::RecordingSink sink;
          if (client->get(server.url(path), {}, sink) && sink.body == "ok") ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), threads * perThread);
  EXPECT_GE(server.connections(), threads * perThread) << "connections were reused";
}

}  // namespace
}  // namespace morvane
