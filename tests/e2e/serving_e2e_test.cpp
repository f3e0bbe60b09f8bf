// The nginx configuration that docs/serving.md gives studios, run by nginx over HTTPS on
// 127.0.0.1 in front of a folder that the publishing tool wrote.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/updater.hpp"
#include "tests/support/nginx_site.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/tool/tool_process.hpp"
#include "tools/morvane-release/publish.hpp"
#include "tools/morvane-release/verify_live.hpp"

namespace morvane {
namespace {

using test::NginxSite;
using test::TempDir;

class DocumentedNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustSharedCa(); }
  void SetUp() override { ASSERT_TRUE(site.running()) << site.error(); }

  void publish(const std::string& version, const std::string& gameBytes,
               const std::string& channel = "") {
    work.write("game/bin/game.exe", gameBytes);
    tool::PublishOptions options;
    options.gameDir = work.file("game");
    options.siteDir = site.root();
    options.version = version;
    options.executable = "bin/game.exe";
    options.channel = channel;
    options.sync = false;
    auto published = tool::publish(options);
    ASSERT_TRUE(published) << published.error().message();
  }

  httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
    httplib::SSLClient client("127.0.0.1", std::stoi(site.url().substr(site.url().rfind(':') + 1)));
    client.set_ca_cert_path(site.caFile().c_str());
    return client.Get(target, headers);
  }

  // The launcher's own view: the manifest of `channel` through the updater library.
  Result<Manifest> manifestOf(const std::string& channel) {
    Updater updater;
    updater.Site = site.url();
    updater.Dir = work.file("installed");
    updater.Channel = channel;
    return updater.Manifest({});
  }

  TempDir work;
  NginxSite site;
};

TEST_F(DocumentedNginx, ChannelQueryNamesTheChannelsManifest) {
  {
    auto none = manifestOf("");
    ASSERT_FALSE(none);
    EXPECT_TRUE(is(none.error(), errc::nothing_published)) << none.error().message();
  }
  publish("1.0", "stable");
  publish("1.1-beta", "beta", "beta");

  struct Case {
    std::string channel;
    std::string version;  // empty: nothing published there (404)
  };
  const std::vector<Case> cases = {
      {"", "1.0"}, {"beta", "1.1-beta"}, {"nightly", ""}, {"../manifest", ""}, {"BETA", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    auto got = manifestOf(c.channel);
    if (c.version.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(is(got.error(), errc::nothing_published)) << got.error().message();
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Version, c.version);
    }
  }
  auto empty = get("/api/v1/game/manifest?channel=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Type"), "application/json");
}

TEST_F(DocumentedNginx, SendsTheCacheHeadersAndRefusesHiddenNames) {
  publish("1.0", "game");
  ASSERT_TRUE(os::writeFile(site.root() + "/game/blobs/.tmp-1-1", "half a blob", 0644));
  ASSERT_TRUE(os::makeDirs(site.root() + "/.morvane"));
  ASSERT_TRUE(os::writeFile(site.root() + "/.morvane/secret", "history", 0644));
  ASSERT_TRUE(os::writeFile(site.root() + "/game/blobs/notadigest", "odd", 0644));

  auto manifest = get("/api/v1/game/manifest");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->get_header_value("Cache-Control"), "no-cache");
  const std::string etag = manifest->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  auto again = get("/api/v1/game/manifest", {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);

  auto blob = get("/game/blobs/" + sha256Hex("game"));
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->status, 200);
  EXPECT_EQ(blob->body, "game");
  EXPECT_EQ(blob->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  publish("1.1-beta", "beta", "beta");
  for (const std::string& target : std::vector<std::string>{
           "/game/blobs/.tmp-1-1", "/.morvane/secret", "/game/blobs/notadigest",
           "/game/blobs/" + sha256Hex("not uploaded yet"), "/api/v1/game/manifest?channel=none",
           "/api/v1/game/manifest.beta", "/api/v1/game/manifest.sig", "/", "/api/v1/game/",
           "/game/blobs/", "/game/blobs", "/.morvane/"}) {
    auto refused = get(target);
    ASSERT_TRUE(refused) << target;
    EXPECT_EQ(refused->status, 404) << target;
    EXPECT_EQ(refused->get_header_value("Cache-Control"), "no-store") << target;
  }
  // Ranges of what is missing or past the end are errors too, never part of a file.
  auto missingRange =
      get("/game/blobs/" + sha256Hex("not uploaded yet"), {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(missingRange);
  EXPECT_EQ(missingRange->status, 404);
  EXPECT_FALSE(missingRange->has_header("Content-Range"));
  auto pastTheEnd = get("/game/blobs/" + sha256Hex("game"), {{"Range", "bytes=100-"}});
  ASSERT_TRUE(pastTheEnd);
  // nginx makes this answer after the headers were set, so it keeps the blob's
  // Cache-Control; 416 is no status a cache may store.
  EXPECT_EQ(pastTheEnd->status, 416);
  auto range = get("/game/blobs/" + sha256Hex("game"), {{"Range", "bytes=1-2"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "am");
  EXPECT_EQ(range->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
}

bool hasLine(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST_F(DocumentedNginx, VerifyOfTheLiveSiteFindsWhatPlayersWouldMiss) {
  const std::string missing(300, 'm');
  const std::string shortened(400, 's');
  const std::string altered(500, 'a');
  work.write("game/data/missing.bin", missing);
  work.write("game/data/short.bin", shortened);
  work.write("game/data/altered.bin", altered);
  publish("1.0", "game");
  publish("1.0-beta", "beta game", "beta");

  tool::LiveVerifyOptions options;
  options.site = site.url();
  options.channels = {"", "beta"};
  for (const bool deep : {false, true}) {
    options.deep = deep;
    const auto good = tool::verifyLiveSite(options);
    EXPECT_TRUE(good.ok()) << testing::PrintToString(good.problems);
    EXPECT_EQ(good.manifests, 2);
    EXPECT_EQ(good.blobs, 5);
  }
  const auto lines = site.requestLines();
  const auto heads = std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.starts_with("HEAD "); });
  EXPECT_EQ(heads, 5) << "a shallow check asks each blob's length with HEAD";

  ASSERT_TRUE(os::removeFile(site.root() + "/game/blobs/" + sha256Hex(missing)));
  ASSERT_TRUE(os::writeFile(site.root() + "/game/blobs/" + sha256Hex(shortened), "short", 0644));
  ASSERT_TRUE(os::writeFile(site.root() + "/game/blobs/" + sha256Hex(altered),
                            std::string(500, 'x'), 0644));
  const std::string label = site.url() + "/api/v1/game/manifest: file ";
  options.channels = {"", "nightly"};
  options.deep = false;
  const auto shallow = tool::verifyLiveSite(options);
  EXPECT_TRUE(hasLine(shallow.problems, "blob " + sha256Hex(missing) + " (" + label +
                                            "\"data/missing.bin\"): answers 404 Not Found"))
      << testing::PrintToString(shallow.problems);
  EXPECT_TRUE(hasLine(shallow.problems, "blob " + sha256Hex(shortened) + " (" + label +
                                            "\"data/short.bin\"): answers with 5 bytes, the "
                                            "manifest says 400"));
  EXPECT_TRUE(hasLine(shallow.problems,
                      site.url() + "/api/v1/game/manifest?channel=nightly: nothing is published"));
  EXPECT_EQ(shallow.problems.size(), 3u) << testing::PrintToString(shallow.problems);

  options.deep = true;
  const auto deep = tool::verifyLiveSite(options);
  EXPECT_TRUE(hasLine(deep.problems, "blob " + sha256Hex(altered) + " (" + label +
                                         "\"data/altered.bin\"): its bytes have the digest " +
                                         sha256Hex(std::string(500, 'x'))))
      << testing::PrintToString(deep.problems);
  EXPECT_EQ(deep.problems.size(), 4u) << testing::PrintToString(deep.problems);

  // The command: every problem on standard output, exit status 1.
  const test::ToolRun run = test::runTool({"verify", site.url(), "--deep"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("its bytes have the digest"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("3 problems in " + site.url()), std::string::npos) << run.err;
  const test::ToolRun folderOnly = test::runTool({"verify", site.root(), "--deep"});
  EXPECT_EQ(folderOnly.exitCode, 2) << folderOnly.err;
}

}  // namespace
}  // namespace morvane
