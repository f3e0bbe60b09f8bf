// A whole update pass (manifest, plan, apply) against sites that break every rule, one row a
// fault. Whatever the site does, the pass ends within its bound with a short message, the
// previous install stays as it was, nothing bad is renamed into the game folder, nothing
// outside it is touched, and what the download folder holds never exceeds the planned size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/linux/http_client.hpp"
#include "net/messages.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/messages.hpp"
#include "release/part_file.hpp"
#include "release/updater.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::Handler;
using test::HttpsServer;
using test::Reply;
using test::Request;
namespace respond = test::respond;
namespace say = release_messages;
namespace net = net_messages;
using M = ReleaseMessage;
using N = NetMessage;

// The manifest rows hang their faulty handlers on this path, so it has to be the one the updater
// asks for when its Channel is empty; otherwise a fault would never be met and the good manifest
// would be installed.
constexpr std::string_view manifestRoute = "/api/v1/game/manifest";
// The speed floor of the rows whose site is too slow: a short window, so that the matrix
// runs in seconds. Only those rows use it; every other row has the real 60 s window, so a
// busy machine cannot make a healthy transfer look slow.
constexpr LowSpeedLimit shortFloor{.bytes = 1024, .window = 1s};
// The last-resort bound of one pass: three attempts, each ended by the floor within two
// windows, and 3 s of pauses, with a wide margin for a loaded machine.
constexpr auto passBound = 60s;

// The release every row tries to install over the previous one.
struct Release {
  std::string keep = "kept: the same in both releases";
  // The 65536 bytes are the same as one piece of the endless blob rows, which send 64 KiB of 'n'
  // over and over. Their first piece is therefore the right file byte for byte, and such a row
  // shows that the excess is noticed, not merely a bad first byte.
  std::string fresh = std::string(size_t{64} * 1024, 'n');  // data/new.bin, the one planned file
  std::string oldBytes = "only in the previous release";

  std::string freshSha() const { return sha256Hex(fresh); }
  // Sizes and digests are worked out from the members, so changing a text above keeps the manifest
  // true. data/old.bin is left out on purpose: a pass that succeeds has to remove it, which
  // expectInstalled checks.
  std::string manifest() const {
    return R"({"version":"2","executable":"data/keep.bin","files":[)"
           R"({"path":"data/keep.bin","size":)" +
           std::to_string(keep.size()) + R"(,"sha256":")" + sha256Hex(keep) + R"("},)" +
           R"({"path":"data/new.bin","size":)" + std::to_string(fresh.size()) + R"(,"sha256":")" +
           freshSha() + R"("}]})";
  }
  // A manifest whose one file has this path (and the fresh file's size and digest).
  std::string manifestWithPath(const std::string& jsonPath) const {
    return R"({"version":"2","executable":"data/keep.bin","files":[{"path":")" + jsonPath +
           R"(","size":)" + std::to_string(fresh.size()) + R"(,"sha256":")" + freshSha() +
           R"("}]})";
  }
};

// ---- what a hostile site sends -------------------------------------------------------------

// Calls `next` until the client goes away or the server stops.
Handler endless(std::string head, std::function<std::string()> next,
                std::chrono::milliseconds gap = 0ms) {
  // The head is sent once and exactly as given, so the caller has to write the status line, the
  // headers and, if the body is to begin, the blank line. A false result from raw or pause is the
  // one way out of the loop, which would otherwise hold the handler for good.
  return [head = std::move(head), next = std::move(next), gap](const Request&, Reply& r) {
    if (!r.raw(head)) return;
    for (;;) {
      // The pause comes before the piece, so with a gap of 50 ms the first piece also leaves 50 ms
      // after the head. With no gap, pieces go out as fast as the client takes them.
      if (gap > 0ms && !r.pause(gap)) return;
      if (!r.raw(next())) return;
    }
  };
}

// Repeats one fixed piece. What it repeats is a body only if `head` ends in a blank line: after a
// bare status line the pieces are still part of the response head, which is how the header floods
// and the dripped head are made.
Handler endlessBody(std::string head, std::string chunk, std::chrono::milliseconds gap = 0ms) {
  return endless(std::move(head), [chunk = std::move(chunk)] { return chunk; }, gap);
}

// Frames the bytes as one chunk of a chunked body: "{" becomes "1\r\n{\r\n", and 64 KiB gets the
// size line "10000". No closing chunk is added, so a body made of these has no end. Empty input
// would give "0\r\n\r\n", which is that closing chunk, so it must not be passed here.
std::string chunked(const std::string& bytes) {
  // Room to spare: a 64-bit size takes at most 16 hex digits, and with CR, LF and the final NUL
  // that makes 19 characters.
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

// The location is passed on as text, so a row can give a path on the same site, the route itself
// for a loop, or an address with another scheme.
Handler redirectTo(std::string location) { return respond::redirect(302, std::move(location)); }

// ---- the rows ------------------------------------------------------------------------------

enum class Floor { real, shortWindow };

// The scene of one row: a previous install, a file outside the game folder, a link that
// points at it, and the sites.
class Scene {
 public:
  // Builds the folder as version 1 would have left it: first the files, then the record that
  // describes them, then a site that serves version 2 without fault. A row's fault is applied
  // after this constructor, on top of a scene in which a pass would succeed.
  explicit Scene(const Release& release) : release_(release), dir_(root_.file("game")) {
    root_.write("outside/precious.txt", "not the launcher's");
    root_.write("game/data/keep.bin", release.keep);
    root_.write("game/data/old.bin", release.oldBytes);
    installed previous{.Version = "1", .Files = {}};
    // The record takes size and time from the disk, so this must run after the files are written.
    // Rewriting one of them later would make the record disagree with the folder.
    for (const char* path : {"data/keep.bin", "data/old.bin"}) {
      auto info = os::statFile(dir_ + "/" + path);
      EXPECT_TRUE(info);
      previous.Files[path] =
          installedFile{.Size = info->size,
                        .SHA256 = sha256Hex(root_.read(std::string("game/") + path)),
                        .ModTime = info->modTime};
    }
    auto text = encodeState(previous);
    EXPECT_TRUE(text);
    // Kept so that expectUntouched can compare the record byte for byte: a failed pass may not
    // even rewrite it with an equal meaning.
    stateBytes_ = *text;
    root_.write("game/.morvane-install.json", stateBytes_);
    // Both routes start out good and a row spoils just the one it is about. A blob row thus gets
    // past the manifest, and a manifest row that was wrongly accepted would find its blob and
    // install, which the test would notice.
    site_.serveManifest(release.manifest());
    site_.serveBlob(release.fresh);
  }

  HttpsServer& site() { return site_; }
  // The target of the redirects from https to http. It is a working site, so a client that
  // followed such a redirect would get what it asked for and the row would fail.
  HttpsServer& plain() { return plain_; }
  const test::TempDir& root() const { return root_; }

  // Lays a link at `relative` that points at `target` (both below the scene's root).
  void plantLink(const std::string& relative, const std::string& target) const {
    // The parent is made first because a link inside game/.download needs that folder, and the
    // scene starts without it. The link holds the full path of its target, so it points to the
    // same place wherever it lies.
    ASSERT_TRUE(os::makeDirs(os::parentPath(root_.file(relative))));
    ASSERT_EQ(::symlink(root_.file(target).c_str(), root_.file(relative).c_str()), 0);
  }

  // One pass as the launcher makes it; the error, or none.
  std::optional<Error> pass(Floor floor) {
    // Runs manifest, plan and apply in that order, each fed by the one before, and returns the
    // first error as it came. A row's expected codes therefore belong to the step that failed: a
    // manifest fault ends the pass before anything is planned. The client is made anew for the
    // pass, so rows share no connection or limit.
    CurlOptions options;
    if (floor == Floor::shortWindow) options.lowSpeed = shortFloor;
    const Updater updater{.Site = site_.url(),
                          .Dir = dir_,
                          .Channel = "",
                          .Client = newCurlHttpClient(options),
                          .Workers = 0};
    auto manifest = updater.Manifest({});
    if (!manifest) return manifest.error();
    const std::vector<File> plan = updater.Plan(*manifest);
    auto applied = updater.Apply({}, *manifest, plan, [](const Progress&) {});
    if (!applied) return applied.error();
    return std::nullopt;
  }

  // Everything below the scene's root, path -> bytes (folders as "<dir>").
  std::map<std::string, std::string> contents(const std::string& relative = "") const {
    // Walks the tree by recursion, with keys relative to the root such as "game/data/keep.bin".
    // The whole state becomes one map, and a single comparison then shows a missing, extra or
    // altered entry.
    std::map<std::string, std::string> out;
    const std::string full = relative.empty() ? root_.path() : root_.file(relative);
    auto names = os::listDir(full);
    // A folder that cannot be listed counts as empty. Its files are then missing from the map, so
    // the comparison with the expected contents fails instead of passing unnoticed.
    if (!names) return out;
    for (const auto& name : *names) {
      const std::string child = relative.empty() ? name : relative + "/" + name;
      // Asks about the entry itself and not what it points at. A planted link must show up as a
      // link; following it would list the files outside a second time under the game folder.
      auto info = os::lstatFile(root_.file(child));
      if (info && info->isDirectory) {
        out[child] = "<dir>";
        // merge keeps the existing entry when keys collide, but none can: what comes from the
        // recursion starts with `child` and a slash.
        out.merge(contents(child));
      } else if (info && info->isSymlink) {
        out[child] = "<link>";
      } else {
        out[child] = root_.read(child);
      }
    }
    return out;
  }

  // What the folder must hold after a failed pass: the previous install as it was, the
  // file outside untouched, and at most the download folder besides.
  void expectUntouched(const std::string& row) const {
    // Splits the tree in two: entries of the download folder are taken out and their bytes added
    // up, and what is left must equal the starting scene. A new data/new.bin, a lost old.bin or
    // one changed byte in the record all make the maps differ.
    auto now = contents();
    int64_t partBytes = 0;
    for (auto it = now.begin(); it != now.end();) {
      if (it->first.starts_with("game/.download")) {
        // The markers are not file contents: without this test the folder's own "<dir>" would
        // count as five downloaded bytes.
        if (it->second != "<dir>" && it->second != "<link>") {
          partBytes += static_cast<int64_t>(it->second.size());
        }
        // erase gives back the next entry. Stepping on from the erased one would use an iterator
        // that is no longer valid, so the increment stands in the other branch alone.
        it = now.erase(it);
      } else {
        ++it;
      }
    }
    const std::map<std::string, std::string> before = {
        {"outside", "<dir>"},
        {"outside/precious.txt", "not the launcher's"},
        {"game", "<dir>"},
        {"game/data", "<dir>"},
        {"game/data/keep.bin", release_.keep},
        {"game/data/old.bin", release_.oldBytes},
        {"game/.morvane-install.json", stateBytes_},
    };
    EXPECT_EQ(now, before) << row;
    // One file is planned, so its 65536 bytes are the ceiling. An endless body has to be cut off
    // before more than that reaches the disk; less is fine, since a broken transfer may leave a
    // partial file.
    EXPECT_LE(partBytes, static_cast<int64_t>(release_.fresh.size())) << row;
  }

  void expectInstalled(const std::string& row) const {
    // The opposite outcome: the new file is in place, the shared one is unchanged, the one version
    // 2 no longer lists is gone, and so is the download folder, even where a link stood in its
    // place.
    EXPECT_EQ(root_.read("game/data/new.bin"), release_.fresh) << row;
    EXPECT_EQ(root_.read("game/data/keep.bin"), release_.keep) << row;
    EXPECT_FALSE(root_.exists("game/data/old.bin")) << row;
    EXPECT_FALSE(root_.exists("game/.download")) << row;
    const std::map<std::string, std::string> outside = {
        {"outside", "<dir>"}, {"outside/precious.txt", "not the launcher's"}};
    auto now = contents();
    // Keeps the entries beside the game folder. The comparison that follows is exact, so a
    // download written through a planted link would show either as an extra file here or as
    // changed bytes in precious.txt.
    std::erase_if(now, [](const auto& entry) { return !entry.first.starts_with("outside"); });
    EXPECT_EQ(now, outside) << row;
  }

 private:
  // A reference, so the Release must outlive the scene. The test declares it before the scenes,
  // which makes it the last of them to be destroyed.
  const Release& release_;
  // Must stay above dir_, whose initialiser already calls root_.file. Members are destroyed from
  // the last to the first, so both sites are gone before the folder is.
  test::TempDir root_;
  std::string dir_;
  std::string stateBytes_;
  HttpsServer site_;
  HttpsServer plain_{test::ServerOptions::plainHttp()};
};

struct Row {
  const char* name;
  // Sets the scene: the site's routes for the manifest and the new file's blob, anything
  // planted on disk. Null: the good site.
  std::function<void(Scene&)> fault;
  // Looked up with find, so a short piece is enough. An empty text is found in every message; a
  // row with one says nothing about the wording and relies on its codes, if it has them.
  std::string message;  // a part of the pass's error
  Floor floor = Floor::real;
  // Identities the error must carry: its errc and catalogue entries, its own or a cause's.
  std::vector<std::error_code> codes = {};
  // When set, the test checks the installed files and moves on, so the row's message and codes are
  // not looked at.
  bool installs = false;  // the pass succeeds instead
};

// Builds the table for one release, since blob route, sizes and digests depend on it. The handlers
// run on other threads long after this function has returned, so the lambdas hold copies of what
// they need and no references to the locals here.
std::vector<Row> rows(const Release& r) {
  // Blobs are addressed by digest, so the route follows from the contents of the new file. It has
  // to equal the path the updater asks for, or the blob faults would never be met.
  const std::string blob = "/game/blobs/" + r.freshSha();
  // Just the status line: a row adds its headers and the blank line itself. Leaving the blank line
  // out keeps the head open, which the header floods and the dripped head depend on.
  const std::string ok200 = "HTTP/1.1 200 OK\r\n";
  // Turns a handler into a fault. The extra step is needed because the table exists before the
  // scenes do: the site to spoil is known only when the fault is called.
  const auto onManifest = [](Handler h) {
    return [h](Scene& scene) { scene.site().on(std::string(manifestRoute), h); };
  };
  const auto onBlob = [blob](Handler h) {
    return [h, blob](Scene& scene) { scene.site().on(blob, h); };
  };
  // For manifests that are wrong in content while the site behaves: the text goes out through the
  // same serveManifest as the good one, so the refusal can come only from reading or checking it.
  const auto manifestText = [](std::string text) {
    return [text](Scene& scene) { scene.site().serveManifest(text); };
  };
  const std::string size = std::to_string(r.fresh.size());
  const std::string newBin = "data/new.bin";
  std::string wrong = r.fresh;
  // Flips the lowest bit of one byte, 'n' (0x6e) to 'o' (0x6f). The length stays 65536, so nothing
  // but the digest can tell this body from the right one.
  wrong[1000] ^= 1;

  // Codes listed together must all be found: "blob 404" wants the failed download and the site's
  // answer beneath it. Some numbers follow from the limits. A byte every 50 ms is about 20 bytes a
  // second, well under the 1024 of the short floor. The text limit named by the endless string row
  // is 1 << 20 = 1048576 bytes, so sixteen pieces of 65536 fill it and the seventeenth goes past.
  return {
      // A healthy site: the control row.
      {"healthy", nullptr, "", Floor::real, {}, true},
      // Links planted where the temporary file or the download folder go are replaced,
      // never written through.
      {"link planted as the temporary file",
       [part = "game/.download/" + partFileName(r.freshSha())](Scene& scene) {
         scene.plantLink(part, "outside/precious.txt");
       },
       "",
       Floor::real,
       {},
       true},
      {"link planted as the download folder",
       [](Scene& scene) { scene.plantLink("game/.download", "outside"); },
       "",
       Floor::real,
       {},
       true},

      // ---- the manifest ----
      {"manifest 404",
       onManifest(respond::status(404, "Not Found")),
       "nothing has been published yet",
       Floor::real,
       {errc::nothing_published}},
      {"manifest 500",
       onManifest(respond::status(500, "")),
       say::siteAnswered("500 Internal Server Error").text,
       Floor::real,
       {errc::bad_status, M::siteAnswered}},
      {"manifest 503",
       onManifest(respond::status(503, "Service Unavailable")),
       say::siteAnswered("503 Service Unavailable").text,
       Floor::real,
       {errc::bad_status, M::siteAnswered}},
      {"manifest reason flood",
       onManifest(respond::raw("HTTP/1.1 503 " + std::string(60'000, '\x1b') +
                               "\r\nContent-Length: 0\r\n\r\n")),
       say::siteAnswered("503 \\x1b\\x1b").text,
       Floor::real,
       {M::siteAnswered}},
      {"manifest redirect loop",
       onManifest(redirectTo(std::string(manifestRoute))),
       "",
       Floor::real,
       {errc::not_responding, M::siteNotResponding}},
      {"manifest redirect to ftp",
       onManifest(redirectTo("ftp://127.0.0.1/manifest")),
       "",
       Floor::real,
       {errc::not_responding, M::siteNotResponding}},
      {"manifest redirect to file",
       onManifest(redirectTo("file:///etc/passwd")),
       "",
       Floor::real,
       {errc::not_responding, M::siteNotResponding}},
      {"manifest https to http",
       [m = r.manifest()](Scene& scene) {
         // The manifest behind the redirect is the good one, so only a refusal of the step down to
         // http can make this row end in the expected error.
         scene.plain().serveManifest(m);
         scene.site().on(std::string(manifestRoute),
                         redirectTo(scene.plain().url(std::string(manifestRoute))));
       },
       "refused a redirect from https to plain http",
       Floor::real,
       {errc::not_responding, M::siteNotResponding}},
      {"manifest https to https to http",
       [m = r.manifest()](Scene& scene) {
         scene.plain().serveManifest(m);
         // The first hop stays on https and the second leaves it. A check made on the first
         // redirect alone would let this one through.
         scene.site().on(std::string(manifestRoute), redirectTo("/hop"));
         scene.site().on("/hop", redirectTo(scene.plain().url(std::string(manifestRoute))));
       },
       "refused a redirect from https to plain http",
       Floor::real,
       {errc::not_responding, M::siteNotResponding}},
      {"manifest stalls before its head",
       onManifest(respond::stallBeforeHead()),
       "fewer than 1024 bytes arrived in 1 s",
       Floor::shortWindow,
       {errc::not_responding, M::siteNotResponding}},
      {"manifest head dripped", onManifest(endlessBody(ok200, "X", 50ms)),
       "fewer than 1024 bytes arrived in 1 s", Floor::shortWindow},
      {"manifest header flood",
       onManifest(endlessBody(ok200, "X-Flood: " + std::string(1000, 'f') + "\r\n")),
       "",
       Floor::real,
       {M::siteNotResponding}},
      {"manifest stalls after its head", onManifest(respond::stallAfter(r.manifest(), 0)),
       "fewer than 1024 bytes arrived in 1 s", Floor::shortWindow},
      {"manifest reset mid-body", onManifest(respond::resetAfter(r.manifest(), 20)), ""},
      {"manifest one endless string",
       onManifest(endlessBody(ok200 + "Connection: close\r\n\r\n{\"version\":\"",
                              std::string(size_t{64} * 1024, 'v'))),
       say::manifestValueTooLong(int64_t{1} << 20).text,
       Floor::real,
       {errc::too_large, M::manifestValueTooLong}},
      {"manifest endless chunked blanks",
       onManifest(endlessBody(ok200 + "Transfer-Encoding: chunked\r\n\r\n" + chunked("{"),
                              chunked(std::string(size_t{64} * 1024, ' ')))),
       "",
       Floor::real,
       {errc::too_large, M::manifestValueTooLong}},
      {"manifest huge Content-Length",
       onManifest(endlessBody(ok200 + "Content-Length: 1000000000000000\r\n\r\n{\"version\":\"",
                              std::string(size_t{64} * 1024, 'v'))),
       "",
       Floor::real,
       {errc::too_large, M::manifestValueTooLong}},
      {"manifest deep JSON",
       manifestText(std::string(100'000, '[') + std::string(100'000, ']')),
       "json: the manifest is an array, not an object",
       Floor::real,
       {errc::bad_json}},
      // Codings the client never asked for are refused before a body byte is taken.
      {"manifest compression bomb",
       onManifest(respond::ok(std::string("\x1f\x8b\x08\x00", 4) + std::string(5000, '\0'),
                              {{"Content-Encoding", "gzip"}})),
       net::compressed().text,
       Floor::real,
       {errc::compressed, N::compressed}},
      {"manifest gzip transfer coding",
       onManifest(endlessBody(ok200 + "Transfer-Encoding: gzip\r\nConnection: close\r\n\r\n",
                              std::string(size_t{64} * 1024, '\x1f'))),
       net::codedTransfer("gzip").text,
       Floor::real,
       {errc::coded_transfer, N::codedTransfer}},
      {"manifest bad length",
       onManifest(respond::raw(ok200 + "Content-Length: -5\r\n\r\n{}")),
       "",
       Floor::real,
       {M::siteNotResponding}},
      {"path with a NUL",
       manifestText(r.manifestWithPath("data/x\\u0000.txt")),
       say::strangeFile(std::string("data/x\0.txt", 11)).text,
       Floor::real,
       {errc::bad_manifest, M::strangeFile}},
      {"climbing path with a NUL",
       manifestText(r.manifestWithPath("..\\u0000/x")),
       say::strangeFile(std::string("..\0/x", 5)).text,
       Floor::real,
       {errc::bad_manifest, M::strangeFile}},
      {"path into the download folder",
       manifestText(r.manifestWithPath(".download/x")),
       say::strangeFile(".download/x").text,
       Floor::real,
       {errc::bad_manifest, M::strangeFile}},
      {"path naming the download folder",
       manifestText(r.manifestWithPath(".download")),
       say::strangeFile(".download").text,
       Floor::real,
       {errc::bad_manifest, M::strangeFile}},
      {"path naming the record",
       manifestText(r.manifestWithPath(".morvane-install.json")),
       say::strangeFile(".morvane-install.json").text,
       Floor::real,
       {errc::bad_manifest, M::strangeFile}},

      // ---- the blob ----
      {"blob 404",
       onBlob(respond::status(404, "Not Found")),
       say::downloadFailed(newBin, say::siteAnswered("404 Not Found").text).text,
       Floor::real,
       {errc::download_failed, M::downloadFailed, M::siteAnswered}},
      {"blob 500",
       onBlob(respond::status(500, "Internal Server Error")),
       say::siteAnswered("500 Internal Server Error").text,
       Floor::real,
       {M::siteAnswered}},
      {"blob 503",
       onBlob(respond::status(503, "")),
       say::siteAnswered("503 Service Unavailable").text,
       Floor::real,
       {M::siteAnswered}},
      {"blob reset mid-body",
       onBlob(respond::resetAfter(r.fresh, 30'000)),
       say::downloadFailed(newBin, "").text,
       Floor::real,
       {errc::download_failed, M::downloadFailed}},
      {"blob one byte short",
       onBlob(respond::ok(r.fresh.substr(1))),
       say::corruptDownload().text,
       Floor::real,
       {errc::corrupt_file, M::corruptDownload}},
      {"blob one byte long",
       onBlob(respond::ok(r.fresh + "!")),
       say::corruptDownload().text,
       Floor::real,
       {errc::corrupt_file, M::corruptDownload}},
      {"blob one byte long without a length",
       onBlob(respond::unsized(r.fresh + "!")),
       say::corruptDownload().text,
       Floor::real,
       {errc::corrupt_file, M::corruptDownload}},
      {"blob wrong bytes",
       onBlob(respond::ok(wrong)),
       say::corruptDownload().text,
       Floor::real,
       {errc::corrupt_file, M::corruptDownload}},
      {"blob redirect loop",
       onBlob(redirectTo(blob)),
       say::downloadFailed(newBin, "").text,
       Floor::real,
       {errc::download_failed, M::downloadFailed}},
      {"blob redirect to ftp",
       onBlob(redirectTo("ftp://127.0.0.1" + blob)),
       say::downloadFailed(newBin, "").text,
       Floor::real,
       {errc::download_failed, M::downloadFailed}},
      {"blob https to http",
       [blob, fresh = r.fresh](Scene& scene) {
         // As with the manifest, the plain site holds the right bytes under the same path: the
         // digest would match, so the scheme has to be the reason for the refusal.
         scene.plain().serveBlob(fresh);
         scene.site().on(blob, redirectTo(scene.plain().url(blob)));
       },
       "refused a redirect from https to plain http",
       Floor::real,
       {errc::download_failed, M::downloadFailed}},
      {"blob stalls after its head", onBlob(respond::stallAfter(r.fresh, 0)),
       "fewer than 1024 bytes arrived in 1 s", Floor::shortWindow},
      {"blob dripped a byte at a time",
       onBlob(endlessBody(ok200 + "Content-Length: " + size + "\r\n\r\n", "n", 50ms)),
       "fewer than 1024 bytes arrived in 1 s", Floor::shortWindow},
      {"blob huge Content-Length",
       onBlob(endlessBody(ok200 + "Content-Length: 1000000000000000\r\n\r\n",
                          std::string(size_t{64} * 1024, 'n'))),
       say::corruptDownload().text,
       Floor::real,
       {errc::corrupt_file, M::corruptDownload}},
      {"blob endless chunked body",
       onBlob(endlessBody(ok200 + "Transfer-Encoding: chunked\r\n\r\n",
                          chunked(std::string(size_t{64} * 1024, 'n')))),
       say::corruptDownload().text,
       Floor::real,
       {errc::corrupt_file, M::corruptDownload}},
      {"blob endless body without a length",
       onBlob(
           endlessBody(ok200 + "Connection: close\r\n\r\n", std::string(size_t{64} * 1024, 'n'))),
       say::corruptDownload().text,
       Floor::real,
       {errc::corrupt_file, M::corruptDownload}},
      {"blob content coding",
       onBlob(respond::ok(r.fresh, {{"Content-Encoding", "gzip"}})),
       say::downloadFailed(newBin, net::compressed().text).text,
       Floor::real,
       {errc::compressed, N::compressed, M::downloadFailed}},
      {"blob gzip and chunked transfer codings",
       onBlob(endlessBody(ok200 + "Transfer-Encoding: gzip, chunked\r\n\r\n",
                          chunked(std::string(size_t{64} * 1024, 'n')))),
       say::downloadFailed(newBin, net::codedTransfer("gzip, chunked").text).text,
       Floor::real,
       {errc::coded_transfer, N::codedTransfer, M::downloadFailed}},
      {"blob header flood",
       onBlob(endlessBody(ok200, "X-Flood: " + std::string(1000, 'f') + "\r\n")),
       say::downloadFailed(newBin, "").text,
       Floor::real,
       {errc::download_failed, M::downloadFailed}},
  };
}

struct Outcome {
  // Empty when the pass installed the release.
  std::optional<Error> error;
  std::chrono::steady_clock::duration took{};
};

// Runs in two stages. The first sets up a scene for each row and starts its pass on a thread of
// its own; the second collects the results in table order and compares error, time and folder with
// the row.
TEST(HostileServerTest, EveryFaultEndsSafelyWithinItsBound) {
  test::trustSharedCa();
  const Release release;
  // The threads hold references to these rows, so the table must not change or grow once the first
  // pass has started.
  const std::vector<Row> table = rows(release);

  // Rows run side by side, each with its own sites and folders: most of the time goes into
  // the pauses between attempts.
  std::vector<std::unique_ptr<Scene>> scenes;
  // Declared after release, table and scenes, and so destroyed before them. The destructor of a
  // future from std::async waits for its thread; if an ASSERT leaves the test early, the passes
  // still running therefore end before the objects they use go away.
  std::vector<std::future<Outcome>> running;
  for (const Row& row : table) {
    // Held by pointer so that a scene stays where it is when the vector grows; the threads already
    // started keep references to theirs.
    scenes.push_back(std::make_unique<Scene>(release));
    Scene& scene = *scenes.back();
    // Routes and links have to be in place before the pass starts, as the thread below begins at
    // once.
    if (row.fault) row.fault(scene);
    // std::launch::async forces a thread. Under the default policy the work could be put off until
    // get(), and the rows would then run one after another. Capturing by reference is fine
    // although both names end with the loop body: they refer to the scene and the row, which live
    // on.
    running.push_back(std::async(std::launch::async, [&scene, &row] {
      const auto start = std::chrono::steady_clock::now();
      Outcome outcome;
      outcome.error = scene.pass(row.floor);
      // Taken on the row's own thread, so the time a finished pass waits for earlier rows to be
      // collected does not count against its bound.
      outcome.took = std::chrono::steady_clock::now() - start;
      return outcome;
    }));
  }

  for (size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    SCOPED_TRACE(row.name);
    // Waits for the pass if it is still running, so the folder is not looked at while it can
    // change. Output and failures follow the table, whatever order the threads finish in.
    const Outcome outcome = running[i].get();
    const Scene& scene = *scenes[i];
    std::cout << "[ row      ] " << row.name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count()
              << " ms, " << (outcome.error ? outcome.error->message() : "installed") << "\n";
    EXPECT_LT(outcome.took, passBound);
    if (row.installs) {
      // The text after << is evaluated only when the check fails, which is exactly when there is
      // an error to dereference.
      ASSERT_FALSE(outcome.error) << outcome.error->message();
      scene.expectInstalled(row.name);
      continue;
    }
    // An ASSERT and not an EXPECT, because the next line dereferences the error.
    ASSERT_TRUE(outcome.error);
    const Error& error = *outcome.error;
    EXPECT_NE(error.message().find(row.message), std::string::npos) << error.message();
    // However much the site sent, the message (and so the log line) stays short.
    EXPECT_LT(error.message().size(), 2048u) << error.message();
    for (const std::error_code& code : row.codes) {
      EXPECT_TRUE(is(error, code)) << code.message() << ": " << error.message();
    }
    scene.expectUntouched(row.name);
  }
}

}  // namespace
}  // namespace morvane
