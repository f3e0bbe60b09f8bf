/*
 * Publishes a site and fetches from it over real connections, to check what serve sends and what
 * it withholds. Most tests run the server on a thread of the test process through RunningSite,
 * over HTTPS with a certificate from the test authority; the last two start the command itself as
 * a separate process. Requests go through the launcher's own updater where the whole download
 * matters, and through plain GETs where status, headers or body do. The site folder must exist
 * before the server is created, which is why even the test of an unpublished site makes one first.
 */
#include "tools/morvane-release/serve.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "net/http.hpp"
#include "net/linux/http_client.hpp"
#include "release/hash.hpp"
#include "release/updater.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/tools/morvane-release/running_site.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"
#include "tools/morvane-release/verify.hpp"

namespace morvane::test {
namespace {

// Every file below `dir` with its bytes, the launcher's own state file and download
// folder at the top left out.
std::map<std::string, std::string> treeOf(const std::string& dir) {
  namespace fs = std::filesystem;
  // A map keyed by path, so two trees compare equal whatever order the file system lists them in.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Relative paths with forward slashes let trees under different roots, such as the game and
    // its installed copy, be compared directly.
    const std::string relative = fs::relative(entry.path(), dir).generic_string();
    // A prefix test on the relative path: it drops everything below .download at the top, while a
    // path such as data/.download stays in.
    if (relative == ".morvane-install.json" || relative.starts_with(".download")) continue;
    // Folders themselves are not recorded, so an empty folder makes no difference; an empty file
    // does, as an entry with an empty string.
    if (entry.is_regular_file()) tree[relative] = *os::readFile(entry.path().string());
  }
  return tree;
}

class ServeTest : public SiteFixture {
 protected:
  // The launcher's updater for `running`, installing into the fixture's "installed" folder.
  Updater updaterFor(const RunningSite& running) {
    // The qualifier is needed: inside the class the member hides the free function of the same
    // name, and the call with two arguments would not compile.
    return test::updaterFor(running, dir.file("installed"));
  }
};

// The round trip from publish through serve to an installed folder, over a spread of awkward
// files: large, empty, duplicated, deeply nested and with a name outside ASCII.
TEST_F(ServeTest, PublishedGameArrivesWholeThroughTheLauncherLibrary) {
  put("bin/game.exe", content(123456, 'g'));
  put("data/pack.bin", content((5 << 20) + 3, 'p'));
  // This and the next file have equal bytes and so share one blob, yet both must exist after the
  // install.
  put("data/copy.bin", content(1000, 'c'));
  put("data/same.bin", content(1000, 'c'));
  put("data/empty.txt", "");
  put("данные/карта уровня.bin", content(777, 'k'));
  put("a/b/c/d/deep.txt", "deep");
  auto o = options();
  o.sync = true;
  auto published = tool::publish(o);
  ASSERT_TRUE(published.has_value()) << published.error().message();
  ASSERT_TRUE(tool::verifySite(site()).ok());

  // Created after the publish and destroyed at the end of the test, when its destructor stops the
  // server and joins its thread.
  RunningSite running(dir, site());
  Updater updater = updaterFor(running);

  // The updater is used in its working order: fetch the manifest, compute the plan from it, then
  // apply that plan.
  auto manifest = updater.Manifest({});
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  EXPECT_TRUE(sameManifest(*manifest, published->manifest));
  const auto plan = updater.Plan(*manifest);
  // Nothing is installed yet, so each file of the manifest is in the plan.
  EXPECT_EQ(plan.size(), manifest->manifest().Files.size());
  auto applied = updater.Apply({}, *manifest, plan, [](const Progress&) {});
  ASSERT_TRUE(applied.has_value()) << applied.error().message();

  EXPECT_EQ(treeOf(updater.Dir), treeOf(game()));
  EXPECT_EQ(updater.Version(), "1.0.0");
  // Planned again against the installed files: nothing is left to do, so a second update would
  // download nothing.
  EXPECT_TRUE(updater.Plan(*manifest).empty());
}

TEST_F(ServeTest, ChannelQueryAnswersFromTheChannelsManifest) {
  put("bin/game.exe", "stable");
  ASSERT_TRUE(tool::publish(options("1.0")).has_value());
  put("bin/game.exe", "beta");
  auto beta = options("1.1-beta");
  beta.channel = "beta";
  ASSERT_TRUE(tool::publish(beta).has_value());

  RunningSite running(dir, site());
  Updater updater = updaterFor(running);
  auto stable = updater.Manifest({});
  ASSERT_TRUE(stable.has_value()) << stable.error().message();
  EXPECT_EQ(stable->manifest().Version, "1.0");
  // The same updater is reused; the channel is a plain field and takes effect with the next
  // manifest request.
  updater.Channel = "beta";
  auto got = updater.Manifest({});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->manifest().Version, "1.1-beta");
  // A channel without a manifest must give an error of its own kind and not fall back to the
  // default release.
  updater.Channel = "nightly";
  auto none = updater.Manifest({});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(is(none.error(), errc::nothing_published)) << none.error().message();
}

TEST_F(ServeTest, UnpublishedSiteAnswers404ForTheManifest) {
  // The folder is made but left empty, because serve refuses to start on one that does not exist.
  ASSERT_TRUE(os::makeDirs(site()));
  RunningSite running(dir, site());
  Updater updater = updaterFor(running);
  auto manifest = updater.Manifest({});
  ASSERT_FALSE(manifest.has_value());
  // Tells "nothing published yet" apart from a failed connection or any other error.
  EXPECT_TRUE(is(manifest.error(), errc::nothing_published)) << manifest.error().message();
}

TEST_F(ServeTest, ServesNothingOutsideTheFolderAndNoHiddenFile) {
  put("bin/game.exe", "game");
  put("data/empty.txt", "");
  ASSERT_TRUE(tool::publish(options()).has_value());
  // Lies beside the site folder, not in it. The traversal targets and both links below lead to
  // this file.
  dir.write("secret.txt", "outside");
  dir.write("site/game/blobs/.tmp-1-1", "half a blob");
  dir.write("site/.git/config", "hidden");
  dir.write("site/index.html", "<p>welcome</p>");
  // The target is read from the link's own folder: two levels up from site/game is the folder that
  // holds secret.txt.
  ASSERT_EQ(::symlink("../../secret.txt", dir.file("site/game/leak").c_str()), 0);
  // Named so that the query channel=leak leads to it, which brings a link in by way of the
  // manifest route.
  ASSERT_EQ(
      ::symlink(dir.file("secret.txt").c_str(), dir.file("site/api/v1/game/manifest.leak").c_str()),
      0);

  RunningSite running(dir, site());
  // Covers dot segments and slashes in percent-encoded form, links out of the folder, a channel
  // name with a path in it, hidden files, folders, an encoded NUL byte and a name that does not
  // exist.
  for (const std::string target :
       {"/game/%2e%2e/%2e%2e/secret.txt", "/game/blobs/..%2f..%2f..%2fsecret.txt",
        "/%2e%2e/secret.txt", "/game/leak", "/api/v1/game/manifest?channel=leak",
        "/api/v1/game/manifest?channel=..%2f..%2f..%2fsecret.txt", "/game/blobs/.tmp-1-1",
        "/.git/config", "/game/blobs/", "/game/blobs", "/game/blobs/%00", "/nothing"}) {
    // One status for all of them, so the answer does not tell a hidden file from an absent one.
    EXPECT_EQ(running.get(target).first, 404) << target;
  }
  // These requests must succeed, so the 404s above cannot come from a server that refuses
  // everything. The second one checks that a blob of zero bytes is served and not taken for
  // missing.
  EXPECT_EQ(running.get("/"), (std::pair<int, std::string>{200, "<p>welcome</p>"}));
  EXPECT_EQ(running.get("/game/blobs/" + sha256Hex("")), (std::pair<int, std::string>{200, ""}));
  EXPECT_EQ(running.get("/game/blobs/" + sha256Hex("game")),
            (std::pair<int, std::string>{200, "game"}));
}

TEST_F(ServeTest, ManifestsAreRevalidatedAndBlobsCachedForAYear) {
  put("bin/game.exe", "game");
  ASSERT_TRUE(tool::publish(options("1")).has_value());
  RunningSite running(dir, site());
  const std::string manifestTarget = "/api/v1/game/manifest";

  // Supplies the tag and the date that the conditional requests below send back.
  auto first = running.request(manifestTarget);
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
  const std::string etag = first->get_header_value("ETag");
  const std::string lastModified = first->get_header_value("Last-Modified");
  // HTTP requires the quotes as part of the tag, and the list and weak forms below are built from
  // the quoted text.
  ASSERT_TRUE(etag.starts_with('"') && etag.ends_with('"')) << etag;
  ASSERT_TRUE(lastModified.ends_with(" GMT")) << lastModified;

  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  // 304 means the client's copy is still good. If-None-Match compares weakly, so W/ makes no
  // difference, and when it is present the date is ignored: an old tag with a matching date still
  // gets 200. An unreadable date is treated as if it had not been sent.
  const std::vector<Case> cases = {
      {"same tag", {{"If-None-Match", etag}}, 304},
      {"weak form of the tag", {{"If-None-Match", "W/" + etag}}, 304},
      {"tag in a list", {{"If-None-Match", "\"old\", " + etag}}, 304},
      {"any tag", {{"If-None-Match", "*"}}, 304},
      {"other tag", {{"If-None-Match", "\"old\""}}, 200},
      {"other tag wins over the date",
       {{"If-None-Match", "\"old\""}, {"If-Modified-Since", lastModified}},
       200},
      {"same date", {{"If-Modified-Since", lastModified}}, 304},
      {"later date", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}, 304},
      {"earlier date", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
      {"unreadable date", {{"If-Modified-Since", "yesterday"}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = running.request(manifestTarget, c.headers);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, c.status);
    // Checked in both directions: a 304 must have no body and a 200 must have one.
    EXPECT_EQ(got->body.empty(), c.status == 304);
    // The 304 repeats the tag and the cache rule, so a client can renew its stored copy from that
    // answer alone.
    EXPECT_EQ(got->get_header_value("ETag"), etag);
    EXPECT_EQ(got->get_header_value("Cache-Control"), "no-cache");
  }

  // A new release is a new file under the same name: the old tag no longer matches.
  put("bin/game.exe", "game 2");
  ASSERT_TRUE(tool::publish(options("2")).has_value());
  // The condition that gave 304 before now has to deliver the new manifest in full.
  auto after = running.request(manifestTarget, {{"If-None-Match", etag}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_NE(after->body.find("\"version\": \"2\""), std::string::npos) << after->body;
  EXPECT_NE(after->get_header_value("ETag"), etag);

  auto blob = running.request("/game/blobs/" + sha256Hex("game 2"));
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->status, 200);
  // 31536000 seconds are 365 days. That is sound for a blob because its name is the digest of its
  // content, so the same address cannot come to mean other bytes.
  EXPECT_EQ(blob->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(blob->body, "game 2");
  // A blob that is not there yet must not be remembered as missing.
  auto missing = running.request("/game/blobs/" + sha256Hex("later"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->get_header_value("Cache-Control"), "no-store");
  // A range of a missing blob is still a plain 404: no part of the error page.
  auto missingRange =
      running.request("/game/blobs/" + sha256Hex("later"), {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(missingRange);
  EXPECT_EQ(missingRange->status, 404);
  EXPECT_FALSE(missingRange->has_header("Content-Range"));
  // The whole body is compared: cutting it to bytes 0-9 would hand a resuming download a piece of
  // the error page as if it were game data.
  EXPECT_EQ(missingRange->body, "404 Not Found\n");
  EXPECT_EQ(missingRange->get_header_value("Cache-Control"), "no-store");
  auto pastTheEnd =
      running.request("/game/blobs/" + sha256Hex("game 2"), {{"Range", "bytes=100-"}});
  ASSERT_TRUE(pastTheEnd);
  EXPECT_EQ(pastTheEnd->status, 416);
  // "game 2" has 6 bytes, so offset 100 lies past the end; the answer gives the true size after
  // the slash.
  EXPECT_EQ(pastTheEnd->get_header_value("Content-Range"), "bytes */6");
  // The failed range shares its address with a valid blob, so it must not be stored under the rule
  // for a year.
  EXPECT_EQ(pastTheEnd->get_header_value("Cache-Control"), "no-store");
}

TEST_F(ServeTest, LogsOneLinePerRequest) {
  put("bin/game.exe", "game");
  ASSERT_TRUE(tool::publish(options()).has_value());
  RunningSite running(dir, site());
  // A refused request has to be logged as well, so one of the two lines comes from a 404.
  ASSERT_EQ(running.get("/api/v1/game/manifest?channel=beta").first, 404);
  ASSERT_EQ(running.get("/game/blobs/" + sha256Hex("game")).first, 200);

  // log() flushes the stream before it reads the file; without that, lines could still sit in the
  // buffer.
  const std::string log = running.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  // The target is logged with its query, which shows which channel was asked for.
  EXPECT_NE(log.find(" 127.0.0.1 GET /api/v1/game/manifest?channel=beta 404 "), std::string::npos)
      << log;
  // The line ends with the status and the number of body bytes, 4 for "game".
  EXPECT_NE(log.find(" 127.0.0.1 GET /game/blobs/" + sha256Hex("game") + " 200 4\n"),
            std::string::npos)
      << log;
}

TEST_F(ServeTest, CommandServesOnLoopbackUntilTerminated) {
  put("bin/game.exe", "game");
  ASSERT_TRUE(tool::publish(options()).has_value());
  // Port 0 lets the system choose a free one, so the address has to be taken from what the command
  // prints.
  ToolProcess server({"serve", site(), "--listen", "127.0.0.1:0"});
  // Waits for the end of the start message; a request sent earlier could find no listener.
  ASSERT_TRUE(server.waitForOutput("(Ctrl-C stops)\n")) << server.out() << server.err();
  const std::string out = server.out();
  const size_t at = out.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  // Cuts from "http" to the next space. If no space followed, the count would be very large and
  // substr would stop at the end of the text.
  const std::string url = out.substr(at, out.find(' ', at) - at);

  // Default options are enough here: without a certificate the command speaks plain HTTP, so no
  // authority has to be named.
  auto client = newCurlHttpClient(CurlOptions{});
  auto response = getWhole(*client, url + "/api/v1/game/manifest", {}, 1 << 20);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->code, 200);
  EXPECT_EQ(response->body, dir.read("site/api/v1/game/manifest"));

  server.signal(SIGTERM);
  // Termination by signal is the normal way to stop, so it must end with 0 and not with a failure
  // or death by the signal.
  EXPECT_EQ(server.wait(), 0);
  EXPECT_NE(server.out().find("GET /api/v1/game/manifest 200"), std::string::npos) << server.out();
}

TEST_F(ServeTest, CommandRefusesWhatItCannotServe) {
  // With the site folder in place, the later runs fail for their own reason and not for a missing
  // folder.
  ASSERT_TRUE(os::makeDirs(site()));
  const ToolRun noFolder = runTool({"serve", dir.file("none"), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_NE(noFolder.err.find("No such file or directory"), std::string::npos) << noFolder.err;

  const ToolRun badAddress = runTool({"serve", site(), "--listen", "8080"});
  EXPECT_EQ(badAddress.exitCode, 1);
  EXPECT_NE(badAddress.err.find("expected HOST:PORT"), std::string::npos) << badAddress.err;

  const ToolRun certAlone = runTool({"serve", site(), "--cert", dir.write("c.pem", "x")});
  // A certificate without its key is a wrong use of the command line and exits with 2; the
  // failures with well-formed arguments around it exit with 1.
  EXPECT_EQ(certAlone.exitCode, 2) << certAlone.err;

  // c.pem was written by the run before and holds just "x". Both files exist and can be read, so
  // the error has to come from their content.
  const ToolRun badCert = runTool({"serve", site(), "--listen", "127.0.0.1:0", "--cert",
                                   dir.file("c.pem"), "--key", dir.write("k.pem", "y")});
  EXPECT_EQ(badCert.exitCode, 1);
  EXPECT_NE(badCert.err.find("could not be loaded"), std::string::npos) << badCert.err;
}

}  // namespace
}  // namespace morvane::test
