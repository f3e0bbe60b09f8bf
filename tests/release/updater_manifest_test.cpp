// Fetching the published manifest from a real HTTPS site on 127.0.0.1: the address, what
// each answer becomes, and the checks that guard the release paths.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "release/messages.hpp"
#include "release/updater.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
namespace respond = test::respond;

constexpr const char* manifestPath = "/api/v1/game/manifest";
// 64 lowercase hex digits, the form the manifest check accepts, so a test that uses it fails only
// for the reason it sets up.
const std::string sha(64, 'a');

// googletest builds a new fixture for each test, so every test has its own server, with no answers
// or recorded requests left from another.
class UpdaterManifestTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so that the client accepts the certificate of
  // the local server.
  static void SetUpTestSuite() { test::trustSharedCa(); }

  // Returns an updater by value, so a test can replace its Site or Client before calling Manifest
  // without touching other tests.
  Updater updater(const std::string& channel = "") const {
    Updater u;
    u.Site = site.url();
    u.Dir = "/tmp/unused-game-folder";
    u.Channel = channel;
    return u;
  }

  // The smallest useful release: one file, which is also the executable, since a release must list
  // its executable among its files.
  static std::string validBody() {
    return R"({"version":"1.2","executable":"bin/game.exe","files":[{"path":"bin/game.exe","size":3,"sha256":")" +
           sha + R"("}]})";
  }

  HttpsServer site;
};

TEST_F(UpdaterManifestTest, AsksForTheChannelOnlyWhenOneIsSet) {
  site.serveManifest(validBody());
  ASSERT_TRUE(updater().Manifest({}));
  ASSERT_TRUE(updater("beta").Manifest({}));
  const auto requests = site.requests();
  // Must stop the test on a wrong count, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/game/manifest");
  EXPECT_EQ(requests[1].target, "/api/v1/game/manifest?channel=beta");
}

TEST_F(UpdaterManifestTest, AppendsTheEndpointToTheSiteAsItIs) {
  site.on("/mirror/api/v1/game/manifest", respond::ok(validBody()));
  Updater u = updater();
  // The prefix stays in front of the endpoint: /mirror plus /api/v1/game/manifest. Resolving the
  // endpoint as an absolute path would drop /mirror and miss the registered answer.
  u.Site = site.url("/mirror");
  ASSERT_TRUE(u.Manifest({}));
  EXPECT_EQ(site.requestCount("/mirror/api/v1/game/manifest"), 1u);
}

TEST_F(UpdaterManifestTest, NotFoundMeansNothingPublished) {
  // A body that is no JSON at all proves that a 404 is never decoded.
  site.on(manifestPath, respond::status(404, "Not Found", "<html>nope</html>"));
  auto got = updater().Manifest({});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), make_error_code(errc::nothing_published));
  EXPECT_EQ(got.error().message(), "nothing has been published yet");
  EXPECT_EQ(got.error().cause(), nullptr) << "the sentinel comes unwrapped";
  // Wrapping gives the error another code of its own, and is() must still find nothing_published
  // in the cause beneath it.
  const Error wrapped = wrapError(errc::download_failed, "run failed", got.error());
  EXPECT_TRUE(is(wrapped, errNothingPublished().code()));
}

TEST_F(UpdaterManifestTest, AnyOtherStatusIsNamedWithItsStatusLine) {
  struct Case {
    int code;
    std::string reason;
    std::string statusLine;  // as the message names it
  };
  // Every row is served with a valid manifest, so the status alone causes the refusal, even for
  // 201 and 204. A reason sent by the site is kept as it is; an empty one is filled in for a known
  // code such as 503, while 299 has no standard phrase and stays a bare number.
  const Case cases[] = {
      {204, "No Content", "204 No Content"},
      {503, "Service Unavailable", "503 Service Unavailable"},
      {503, "", "503 Service Unavailable"},
      {201, "Created", "201 Created"},
      {500, "Everything Is Fine", "500 Everything Is Fine"},
      {299, "", "299"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusLine);
    site.on(manifestPath, respond::status(c.code, c.reason, validBody()));
    auto got = updater().Manifest({});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), release_messages::siteAnswered(c.statusLine).text);
    EXPECT_TRUE(is(got.error(), ReleaseMessage::siteAnswered));
    EXPECT_EQ(got.error().code(), make_error_code(errc::bad_status));
  }
}

TEST_F(UpdaterManifestTest, NoAnswerNamesTheSiteAndKeepsTheCause) {
  Updater u = updater();
  // Nothing listens on this port, so the connection fails before there is any HTTP answer.
  u.Site = "https://127.0.0.1:" + std::to_string(test::unusedPort());
  auto got = u.Manifest({});
  ASSERT_FALSE(got);
  // Must stop the test when there is no cause, since the next lines dereference it.
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().message(),
            release_messages::siteNotResponding(u.Site, got.error().cause()->message()).text);
  EXPECT_TRUE(is(got.error(), ReleaseMessage::siteNotResponding));
  EXPECT_EQ(got.error().code(), make_error_code(errc::not_responding));
  // The cause keeps the client's own error code; not_responding is added only by the outer error.
  EXPECT_NE(got.error().cause()->code(), make_error_code(errc::not_responding));
}

TEST_F(UpdaterManifestTest, FollowsARedirect) {
  site.on(manifestPath, respond::redirect(302, "/elsewhere/manifest"));
  site.on("/elsewhere/manifest", respond::ok(validBody()));
  auto got = updater().Manifest({});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->manifest().Version, "1.2");
}

TEST_F(UpdaterManifestTest, ReadsTheBodyLeniently) {
  // Another letter case, unknown members, null and text after the document.
  site.serveManifest(R"({"Version":"7","EXECUTABLE":"game.exe","extra":{"x":[1,2]},)"
                     R"("publishedAt":"2024-05-01T10:00:00.5+02:00","launcher":null,)"
                     R"("Files":[{"PATH":"game.exe","Size":12,"sha256":")" +
                     sha + R"(","note":"ignored"}]} trailing words)");
  auto got = updater().Manifest({});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->manifest().Version, "7");
  EXPECT_EQ(got->manifest().Executable, "game.exe");
  ASSERT_EQ(got->manifest().Files.size(), 1u);
  EXPECT_EQ(got->manifest().Files[0], (File{"game.exe", 12, sha}));
  EXPECT_FALSE(got->manifest().Launcher.has_value());
  // 10:00:00.5 at two hours ahead of UTC is 08:00:00.5 UTC, hence midnight plus 8h and 500ms.
  EXPECT_EQ(got->manifest().PublishedAt.time_since_epoch(),
            std::chrono::sys_days(std::chrono::year{2024} / 5 / 1).time_since_epoch() + 8h + 500ms);
}

TEST_F(UpdaterManifestTest, NamesTheFirstRefusedFile) {
  // Three faults at once: the executable's path, the digest of data/x.pak and the path ../evil.
  // The message must name data/x.pak, which fixes the order: files are checked in the order
  // listed, and before the executable.
  site.serveManifest(R"({"version":"1","executable":"../escape.exe","files":[)"
                     R"({"path":"ok.txt","size":1,"sha256":")" +
                     sha +
                     R"("},)"
                     R"({"path":"data/x.pak","size":1,"sha256":"ABC"},)"
                     R"({"path":"../evil","size":1,"sha256":")" +
                     sha + R"("}]})");
  auto got = updater().Manifest({});
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ReleaseMessage::strangeFile));
  EXPECT_EQ(got.error().message(), release_messages::strangeFile("data/x.pak").text);
}

TEST_F(UpdaterManifestTest, ABodyThatBreaksOffIsNotCalledSilence) {
  site.on(manifestPath, respond::resetAfter(validBody(), 10));
  auto got = updater().Manifest({});
  ASSERT_FALSE(got);
  // The site did begin to answer, so the player must not be told that it is silent.
  EXPECT_FALSE(is(got.error(), errc::not_responding)) << got.error().message();
}

// How the client ends a cancelled transfer is the client's; here only what the caller
// is told: a cancellation, which also counts as no answer from the site.
TEST_F(UpdaterManifestTest, ACancelledRequestIsACancellationAndNoAnswer) {
  site.serveManifest(validBody());
  std::stop_source stop;
  // Stopped before the call, so the outcome does not depend on how fast the server answers.
  stop.request_stop();
  auto got = updater().Manifest(stop.get_token());
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), errc::canceled)) << got.error().message();
  // Both codes must be found in the one error, so a caller that tests only for not_responding also
  // catches a cancellation; one that treats the two differently has to test for canceled first.
  EXPECT_TRUE(is(got.error(), errc::not_responding));
}

TEST_F(UpdaterManifestTest, AnAddressThatDoesNotParseIsReturnedAsTheBuilderSaidIt) {
  Updater u = updater();
  u.Site = "https://exa mple.test";
  auto got = u.Manifest({});
  ASSERT_FALSE(got);
  // The expected error comes from checking the same joined address directly. Equal code and
  // message and no cause show that Manifest hands it on without wrapping it as not_responding.
  EXPECT_EQ(got.error().code(), checkRequestUrl(u.Site + manifestPath).error().code());
  EXPECT_EQ(got.error().message(), checkRequestUrl(u.Site + manifestPath).error().message());
  EXPECT_EQ(got.error().cause(), nullptr);
}

// Records the addresses it is asked for and claims success without any response.
class SilentClient final : public HttpClient {
 public:
  // Leaves the sink untouched, so the caller sees a successful transfer in which no status or body
  // ever arrived.
  Status get(const std::string& url, std::stop_token, ResponseSink&) override {
    urls.push_back(url);
    return {};
  }
  std::vector<std::string> urls;
};

TEST_F(UpdaterManifestTest, AGivenClientCarriesTheRequest) {
  // The test keeps its own shared pointer to read the recorded addresses after the updater has
  // used the client.
  auto client = std::make_shared<SilentClient>();
  Updater u = updater("beta");
  u.Client = client;
  auto got = u.Manifest({});
  ASSERT_FALSE(got);
  // Success from the client is not enough: without a response, Manifest must report that the site
  // did not answer.
  EXPECT_TRUE(is(got.error(), errc::not_responding)) << got.error().message();
  EXPECT_EQ(client->urls, std::vector<std::string>{site.url() + manifestPath + "?channel=beta"});
  // The given client replaces the built-in one, so nothing reaches the real server.
  EXPECT_EQ(site.requests().size(), 0u);
}

}  // namespace
}  // namespace morvane
