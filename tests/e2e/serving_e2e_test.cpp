// The nginx configurations that docs/serving.md gives studios, run by nginx over HTTPS on
// 127.0.0.1 in front of a folder that the publishing tool wrote: the origin alone, and
// the documented edge (a caching nginx in a process of its own) in front of it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/updater.hpp"
#include "tests/support/content.hpp"
#include "tests/support/nginx_site.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/test_signer.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"
#include "tools/morvane-release/publish.hpp"
#include "tools/morvane-release/upload.hpp"
#include "tools/morvane-release/verify_live.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::NginxSite;
using test::TempDir;

class DocumentedNginx : public ::testing::Test {
 protected:
  // The default argument keeps the fixture default-constructible, which TEST_F needs, while a
  // derived fixture can still pass other options before the site starts.
  explicit DocumentedNginx(test::NginxOptions options = {}) : site(options) {}
  // Runs once per suite, ahead of its first test, and is inherited by the edge suite. get() names
  // its CA file itself, but the updater and the live verifier are given none, so their trust has
  // to be set up before they connect.
  static void SetUpTestSuite() { test::trustSharedCa(); }
  // The site starts as a member, and a constructor cannot use ASSERT_TRUE because it returns no
  // void. Checking here makes gtest skip the test body when nginx did not come up.
  void SetUp() override { ASSERT_TRUE(site.running()) << site.error(); }

  // Overwrites the same executable in one shared game folder, so whatever a test put under game/
  // earlier becomes part of this release and of later ones. A failed ASSERT leaves only this
  // helper: the calling test carries on with its next line.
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
    // The port is what follows the last colon, so a URL ending in ":8443" gives 8443. Each call
    // has its own client, which lets the player thread of the upload test call this without
    // sharing a connection.
    httplib::SSLClient client("127.0.0.1", std::stoi(site.url().substr(site.url().rfind(':') + 1)));
    client.set_ca_cert_path(site.caFile().c_str());
    return client.Get(target, headers);
  }

  // The launcher's own view: the manifest of `channel` through the updater library.
  Result<Manifest> manifestOf(const std::string& channel) {
    // No Key is set, matching publish(), which signs nothing. The updater is new for each call,
    // but the "installed" folder stays the same within a test.
    Updater updater;
    updater.Site = site.url();
    updater.Dir = work.file("installed");
    updater.Channel = channel;
    return updater.Manifest({});
  }

  // Brings the folder "installed" to the site's release through the updater library, as
  // the launcher does.
  void install() {
    Updater updater;
    updater.Site = site.url();
    updater.Dir = work.file("installed");
    auto manifest = updater.Manifest({});
    ASSERT_TRUE(manifest) << manifest.error().message();
    const Status applied =
        updater.Apply({}, *manifest, updater.Plan(*manifest), [](const Progress&) {});
    ASSERT_TRUE(applied) << applied.error().message();
  }

  // Installs a big archive, then an update that changes 100 bytes in its middle; returns
  // the blob bytes the origin sent for the update.
  long long updateOfABigArchive(size_t size) {
    std::string archive = test::content(size, 'a');
    work.write("game/data/archive.pak", archive);
    publish("1.0", "game");
    install();
    settle();
    const long long before = site.originBytes("/game/blobs/");
    for (size_t i = 0; i < 100; ++i) archive[size / 2 + i] ^= 0x5a;
    work.write("game/data/archive.pak", archive);
    // (A manifest of another length: nginx's validators count whole seconds.)
    publish("2.0.1", "game");
    install();
    EXPECT_TRUE(work.read("installed/data/archive.pak") == archive) << "the new archive";
    settle();
    return site.originBytes("/game/blobs/") - before;
  }

  // Waits until the origin has logged every request answered so far: one nginx process
  // logs each request as it ends, so once a manifest request asked after them all is in
  // the log, they are too (a manifest request always reaches the origin, also through the
  // edge).
  void settle() {
    const size_t manifests = site.requestCount("/api/v1/game/manifest");
    ASSERT_TRUE(manifestOf(""));
    EXPECT_TRUE(test::eventually(
        [&] { return site.requestCount("/api/v1/game/manifest") > manifests; }, 10s));
  }

  TempDir work;
  NginxSite site;
};

// The documented origin serves indexes as it serves blobs, and the ranges that a launcher
// holding the old file asks for.
TEST_F(DocumentedNginx, AnUpdateOfABigFileMovesOnlyTheChunksThatChanged) {
  constexpr size_t size = 8 << 20;
  const long long moved = updateOfABigArchive(size);
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, static_cast<long long>(size) / 16) << "far fewer bytes than the file";
  RecordProperty("archiveBytes", static_cast<int>(size));
  RecordProperty("updateBlobBytes", static_cast<int>(moved));

  auto manifest = manifestOf("");
  ASSERT_TRUE(manifest) << manifest.error().message();
  for (const File& file : manifest->Files) {
    SCOPED_TRACE(file.Path);
    auto index = get("/game/index/" + file.SHA256);
    ASSERT_TRUE(index);
    if (file.Size >= (1 << 20)) {
      EXPECT_EQ(index->status, 200);
      EXPECT_EQ(index->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    } else {
      EXPECT_EQ(index->status, 404) << "small blobs have no index";
      EXPECT_EQ(index->get_header_value("Cache-Control"), "no-store");
    }
  }
}

TEST_F(DocumentedNginx, ChannelQueryNamesTheChannelsManifest) {
  {
    // Before the first publish, the server's 404 has to reach the caller as nothing_published, not
    // as a network or parse error.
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
  // The two published versions differ, so the version received tells which manifest was served.
  // "../manifest" would walk to another path if pasted into a file name, and "BETA" shows that
  // channel names are matched by exact case.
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
  // A parameter that is present but empty has to mean the main channel, the same as no parameter.
  // The content type is checked because the served file is named plain "manifest", with no
  // extension to derive a type from.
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
  auto missingRange = get("/game/blobs/" + sha256Hex("not uploaded yet"), {{"Range", "bytes=0-9"}});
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
  int64_t packs = 0;
  for (const bool deep : {false, true}) {
    options.deep = deep;
    const auto good = tool::verifyLiveSite(options);
    EXPECT_TRUE(good.ok()) << testing::PrintToString(good.problems);
    EXPECT_EQ(good.manifests, 2);
    EXPECT_EQ(good.blobs, 5);
    packs = good.packs;
  }
  EXPECT_EQ(packs, 2) << "each release's small files make a pack";
  const auto lines = site.requestLines();
  const auto heads = std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.starts_with("HEAD "); });
  EXPECT_EQ(heads, 5 + packs) << "a shallow check asks each blob's and pack's length with HEAD";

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

// Must equal the slice size in the edge's nginx configuration, since the range test expects the
// origin to send exactly this many bytes (1048576) for one slice.
constexpr long long sliceBytes = 1 << 20;

// The player's client, counting its requests: a look at the site is one signature and one
// manifest; anything beyond is a re-fetch of a pair that did not match.
class CountingClient final : public HttpClient {
 public:
  Status get(const std::string& url, std::stop_token stop, ResponseSink& sink) override {
    ++requests;
    return inner_->get(url, std::move(stop), sink);
  }
  int requests = 0;  // the player's thread alone calls

 private:
  std::shared_ptr<HttpClient> inner_ = newDefaultHttpClient();
};

// The studio's round: work/studio/game published as `version` into work/studio/site,
// which is then uploaded into the folder the site serves.
Result<tool::UploadReport> publishAndUpload(TempDir& work, const NginxSite& site,
                                            const std::string& version,
                                            const std::string& signKey = "",
                                            tool::UploadOptions upload = {}) {
  tool::PublishOptions options;
  options.gameDir = work.file("studio/game");
  options.siteDir = work.file("studio/site");
  options.version = version;
  options.executable = "bin/game.exe";
  options.signKey = signKey;
  options.sync = false;
  auto published = tool::publish(options);
  if (!published) return fail(std::move(published.error()));
  upload.siteDir = options.siteDir;
  if (upload.target.empty()) upload.target = site.root();
  return tool::upload(upload);
}

// Six signed releases uploaded one after the other into the folder the site serves, while
// a player looks at the site in a loop: every release it is shown has its blobs served, and
// every signature it gets matches its manifest, if need be after a re-fetch.
void uploadWhileAPlayerLooks(TempDir& work, NginxSite& site,
                             const std::function<httplib::Result(const std::string&)>& get) {
  test::TestSigner studio;
  const std::string key = work.write("studio.pem", studio.privatePem());
  std::atomic<bool> uploading{true};
  std::vector<std::string> problems;  // the player's own until it is joined
  int releasesSeen = 0;
  int looksRefetched = 0;
  int refetches = 0;
  std::thread player([&] {
    auto client = std::make_shared<CountingClient>();
    Updater updater;
    updater.Site = site.url();
    updater.Dir = work.file("installed");
    updater.Key = studio.publicKeyDer();
    updater.Client = client;
    const auto look = [&] {
      const int before = client->requests;
      auto manifest = updater.Manifest({});
      if (const int extra = client->requests - before - 2; extra > 0) {
        ++looksRefetched;
        refetches += extra;
      }
      if (!manifest) {
        if (!is(manifest.error(), errc::nothing_published)) {
          problems.push_back(manifest.error().message());
        }
        return;
      }
      ++releasesSeen;
      for (const auto& file : manifest->manifest().Files) {
        auto blob = get("/game/blobs/" + file.SHA256);
        if (!blob || blob->status != 200 || blob->body.size() != static_cast<size_t>(file.Size)) {
          problems.push_back(manifest->manifest().Version + ": the blob of " + file.Path +
                             " is not served");
        }
      }
    };
    while (uploading) look();
    look();
  });
  for (size_t release = 1; release <= 6; ++release) {
    const std::string v = std::to_string(release);
    work.write("studio/game/bin/game.exe", "game " + v);
    // Manifests of one length: only their time tells a cache that one replaced another.
    work.write("studio/game/data/level" + v + ".pak",
               std::string(20000 + 1000 * release, static_cast<char>('a' + release)));
    auto uploaded = publishAndUpload(work, site, v, key);
    ASSERT_TRUE(uploaded) << uploaded.error().message();
  }
  uploading = false;
  player.join();
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
  EXPECT_GE(releasesSeen, 1);
  ::testing::Test::RecordProperty("looksRefetched", looksRefetched);
  ::testing::Test::RecordProperty("refetches", refetches);
  std::printf("%d releases seen; %d looks re-fetched a pair that did not match (%d requests)\n",
              releasesSeen, looksRefetched, refetches);
}

TEST_F(DocumentedNginx, UploadNeverShowsAPlayerAReleaseBeforeItsBytes) {
  uploadWhileAPlayerLooks(work, site, [&](const std::string& target) { return get(target); });
}

class DocumentedEdge : public DocumentedNginx {
 protected:
  DocumentedEdge() : DocumentedNginx(test::NginxOptions{.cachingProxy = true}) {}

  // The edge's verdicts (HIT, MISS, ...) on requests whose line holds `part`, in order,
  // once `count` of them are logged (nginx logs a request after its answer is out).
  std::vector<std::string> verdicts(const std::string& part, size_t count) const {
    std::vector<std::string> found;
    test::eventually(
        [&] {
          found.clear();
          for (const auto& line : site.proxyLines()) {
            if (line.request.find(part) != std::string::npos) found.push_back(line.cache);
          }
          return found.size() >= count;
        },
        10s);
    return found;
  }
  // The origin's blob bytes sent for paths that begin with `prefix`, once `bytes` are.
  long long originBytes(const std::string& prefix, long long bytes) const {
    test::eventually([&] { return site.originBytes(prefix) >= bytes; }, 10s);
    return site.originBytes(prefix);
  }
  // Returns once the origin's log holds every request the origin answered before the
  // call: nginx writes a request's line only after its answer is out, and its one worker
  // writes the lines in turn, so a request of its own that is logged comes after them.
  void settleOriginLog() {
    const std::string marker = "/settled-" + std::to_string(++settled);
    const std::string origin = site.originUrl();
    httplib::SSLClient client("127.0.0.1", std::stoi(origin.substr(origin.rfind(':') + 1)));
    client.set_ca_cert_path(site.caFile().c_str());
    ASSERT_TRUE(client.Get(marker));
    test::eventually(
        [&] {
          const auto lines = site.requestLines();
          return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(marker + " ") != std::string::npos;
          });
        },
        10s);
  }
  int settled = 0;
  // The origin's requests for paths that begin with `prefix`, once there are `count`.
  size_t originRequests(const std::string& prefix, size_t count) const {
    test::eventually([&] { return site.requestCount(prefix) >= count; }, 10s);
    return site.requestCount(prefix);
  }
};

TEST_F(DocumentedEdge, ABlobOrChannelAskedForBeforeItsUploadIsServedRightAfter) {
  publish("1.0", "game");
  const std::string later = std::string(3000, 'L');
  const std::string target = "/game/blobs/" + sha256Hex(later);
  auto before = get(target);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 404);
  EXPECT_EQ(before->get_header_value("Cache-Control"), "no-store");
  auto beta = manifestOf("beta");
  ASSERT_FALSE(beta);
  EXPECT_TRUE(is(beta.error(), errc::nothing_published)) << beta.error().message();

  // Written straight to the origin's folder, under the path already asked for; target begins with
  // a slash, so it can be appended to the root as it is.
  ASSERT_TRUE(os::writeFile(site.root() + target, later, 0644));
  publish("1.1-beta", "beta", "beta");
  auto after = get(target);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body, later);
  auto betaAfter = manifestOf("beta");
  ASSERT_TRUE(betaAfter) << betaAfter.error().message();
  EXPECT_EQ(betaAfter->Version, "1.1-beta");
  // One request for the 404 and one for the 200. At 3000 bytes the blob fits in a single slice, so
  // the second fetch is one request too; a cached 404 would have left the count at 1.
  EXPECT_EQ(originRequests(target, 2), 2u) << "the 404 was not kept";

  // What the edge is not asked to serve it answers itself, and no cache keeps it.
  for (const std::string other : {"/", "/api/v1/game/manifest.beta", "/.morvane/history"}) {
    auto refused = get(other);
    ASSERT_TRUE(refused) << other;
    EXPECT_EQ(refused->status, 404) << other;
    EXPECT_EQ(refused->get_header_value("Cache-Control"), "no-store") << other;
  }
}

TEST_F(DocumentedEdge, UploadNeverShowsAPlayerAReleaseBeforeItsBytes) {
  uploadWhileAPlayerLooks(work, site, [&](const std::string& target) { return get(target); });
}

TEST_F(DocumentedEdge, AReleasePutInPlaceWithinTheSecondOfTheLastIsSeenAtOnce) {
  // rsync as if the origin's folder were on another machine: "otherhost:PATH" is PATH.
  const std::string remoteRsync =
      work.write("rsync-remote", "#!/bin/bash\nexec rsync \"${@/#otherhost:/}\"\n");
  ASSERT_TRUE(os::makeExecutable(remoteRsync));
  const auto upload = [&](const std::string& version, bool remote) -> Status {
    work.write("studio/game/bin/game.exe", "game " + version);
    tool::UploadOptions options;
    options.siteDir = work.file("studio/site");
    options.target = remote ? "otherhost:" + site.root() : site.root();
    options.rsync = remoteRsync;
    auto published = publishAndUpload(work, site, version, "", options);
    if (!published) return fail(std::move(published.error()));
    return {};
  };
  struct Way {
    const char* name;
    std::function<Status(const std::string& version)> put;
  };
  // Releases of one manifest length, put in place back to back: the edge asks the origin
  // again each time, and only a validator of its own shows it that the manifest changed.
  // (The first way goes first: a host's file dated by a local upload is no publish's.)
  const Way ways[] = {
      {"uploaded to another machine", [&](const std::string& v) { return upload(v, true); }},
      {"published into the folder the origin serves",
       [&](const std::string& v) -> Status {
         publish(v, "game " + v);
         return {};
       }},
      {"uploaded into that folder", [&](const std::string& v) { return upload(v, false); }},
  };
  int release = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (int i = 0; i < 3; ++i) {
      const std::string version = "1." + std::to_string(++release);
      ASSERT_TRUE(way.put(version));
      auto seen = manifestOf("");
      ASSERT_TRUE(seen) << seen.error().message();
      EXPECT_EQ(seen->Version, version);
    }
  }
  // Uploaded again unchanged, the manifest keeps its validators: nothing is put in place.
  tool::UploadOptions again;
  again.siteDir = work.file("studio/site");
  again.target = site.root();
  auto unchanged = tool::upload(again);
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  EXPECT_TRUE(unchanged->manifests.empty()) << testing::PrintToString(unchanged->manifests);
}

TEST_F(DocumentedEdge, ManifestsAreAskedForEachTimeAndServedStaleWhileTheOriginIsDown) {
  publish("1.0", "stable");
  publish("1.0-beta", "beta", "beta");
  for (const std::string channel : {"", "beta", "", "beta"}) {
    auto got = manifestOf(channel);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Version, channel.empty() ? "1.0" : "1.0-beta") << channel;
  }
  EXPECT_EQ(originRequests("/api/v1/game/manifest", 4), 4u) << "every request asks the origin";
  // Each channel misses once and is revalidated once. If the cache key left out the query, the
  // second request would not be a MISS and beta players could get the stable manifest.
  EXPECT_EQ(verdicts("/api/v1/game/manifest", 4),
            (std::vector<std::string>{"MISS", "MISS", "REVALIDATED", "REVALIDATED"}));

  // (A manifest of another length: nginx's validators count whole seconds.)
  publish("2.0.1", "stable 2");
  auto next = manifestOf("");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->Version, "2.0.1") << "a new release is seen at once";
  // Besides checking the new blob, this brings it into the edge's cache, which the last request of
  // the test relies on once the origin is stopped.
  auto blob = get("/game/blobs/" + sha256Hex("stable 2"));
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->status, 200);
  auto unchanged = manifestOf("beta");
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  EXPECT_EQ(unchanged->Version, "1.0-beta");

  site.stopOrigin();
  for (const std::string channel : {"", "beta"}) {
    auto stale = manifestOf(channel);
    ASSERT_TRUE(stale) << stale.error().message();
    EXPECT_EQ(stale->Version, channel.empty() ? "2.0.1" : "1.0-beta") << channel;
  }
  // Eight manifest requests in order: four from the first loop, one each for 2.0.1 and the
  // unchanged beta, then the two made with the origin down, at indexes 6 and 7.
  const auto seen = verdicts("/api/v1/game/manifest", 8);
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[6], "STALE");
  EXPECT_EQ(seen[7], "STALE");
  auto cached = get("/game/blobs/" + sha256Hex("stable 2"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->status, 200);
  EXPECT_EQ(cached->body, "stable 2");
}

// Through the edge, the chunks a launcher asks for cost the origin the slices that hold
// them, not the blob.
TEST_F(DocumentedEdge, AnUpdateOfABigFileCostsTheOriginTheSlicesOfItsChangedChunks) {
  constexpr size_t size = 8 << 20;
  const long long moved = updateOfABigArchive(size);
  EXPECT_GT(moved, 0);
  EXPECT_LE(moved, 2 * sliceBytes);
  RecordProperty("updateOriginBytes", static_cast<int>(moved));
  // The index came from the origin once, whole; the edge answered the launcher's ranges of
  // it from its copy (settle() let the edge log them: they ended before its manifest did).
  EXPECT_EQ(site.requestCount("/game/index/"), 1u);
  size_t indexAnswers = 0;
  for (const auto& line : site.proxyLines()) {
    if (line.request.find("/game/index/") == std::string::npos) continue;
    ++indexAnswers;
    EXPECT_EQ(line.status, 206) << line.request;
  }
  EXPECT_GE(indexAnswers, 1u);
}

TEST_F(DocumentedEdge, ARangeCostsTheOriginOneSliceAndHeadStaysHead) {
  std::string big;
  for (int i = 0; big.size() < 5 * sliceBytes + 123; ++i) big += std::to_string(i) + ",";
  work.write("game/data/big.pak", big);
  publish("1.0", "game");
  const std::string target = "/game/blobs/" + sha256Hex(big);

  const long long from = 2 * sliceBytes + 1000;
  auto range = get(
      target, {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(from + 65535)}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, big.substr(from, 65536));
  EXPECT_EQ(range->get_header_value("Content-Range"), "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(from + 65535) + "/" +
                                                          std::to_string(big.size()));
  EXPECT_EQ(originBytes(target, sliceBytes), sliceBytes) << "one slice, not the whole blob";

  // The whole blob afterwards: the slice held is not fetched again.
  auto whole = get(target);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(sha256Hex(whole->body), sha256Hex(big));
  const auto size = static_cast<long long>(big.size());
  EXPECT_EQ(originBytes(target, size), size);

  // An origin that lost a blob the edge holds: a deep verify of the edge hashes the edge's
  // copy and cannot tell; with --origin it does.
  ASSERT_TRUE(os::removeFile(site.root() + target));
  const test::ToolRun edgeOnly = test::runTool({"verify", site.url(), "--deep"});
  EXPECT_EQ(edgeOnly.exitCode, 0) << edgeOnly.out << edgeOnly.err;
  const test::ToolRun both =
      test::runTool({"verify", site.url(), "--deep", "--origin", site.originUrl()});
  EXPECT_EQ(both.exitCode, 1) << both.out << both.err;
  EXPECT_NE(both.out.find("blob " + sha256Hex(big) + " (" + site.originUrl() +
                          "/api/v1/game/manifest: file \"data/big.pak\"): answers 404 Not Found"),
            std::string::npos)
      << both.out;
  EXPECT_NE(both.err.find("1 problem in " + site.url()), std::string::npos) << both.err;
  ASSERT_TRUE(os::writeFile(site.root() + target, big, 0644));

  // A shallow verify through the edge asks the origin with HEAD and takes no blob body.
  settleOriginLog();
  const size_t blobRequests = site.requestCount("/game/blobs/");
  const long long blobBytes = site.originBytes("/game/blobs/");
  tool::LiveVerifyOptions options;
  options.site = site.url();
  const auto report = tool::verifyLiveSite(options);
  EXPECT_TRUE(report.ok()) << testing::PrintToString(report.problems);
  EXPECT_EQ(report.blobs, 2);
  EXPECT_EQ(originRequests("/game/blobs/", blobRequests + 2), blobRequests + 2);
  EXPECT_EQ(site.originBytes("/game/blobs/"), blobBytes);
  size_t heads = 0;
  for (const auto& line : site.requestLines()) heads += line.starts_with("HEAD /game/blobs/");
  EXPECT_EQ(heads, 2u);
}

}  // namespace
}  // namespace morvane
