// An apply whose manifest names packs: the small files come as ranges of the packs, and
// whatever a pack cannot give comes from the file's own blob, byte-exact either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "release/pack_index.hpp"
#include "release/updater.hpp"
#include "tests/support/content.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/ranged_blob.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/validated.hpp"

namespace morvane {
namespace {

using test::RangeFault;

struct PackedRelease {
  Manifest manifest;
  std::vector<std::string> bytes;  // each file's, in manifest order
  std::string pack;
  std::string index;
};

// Ten small files in one pack, plus the game's program outside it; every file is a blob
// of its own as well.
PackedRelease release() {
  PackedRelease r;
  PackIndex index;
  for (int i = 0; i < 10; ++i) {
    r.bytes.push_back(
        test::content(1000 + 100 * static_cast<size_t>(i), static_cast<char>('a' + i)));
    r.manifest.Files.push_back(File{"data/" + std::to_string(i),
                                    static_cast<int64_t>(r.bytes.back().size()),
                                    sha256Hex(r.bytes.back())});
    index.entries.push_back(
        {static_cast<uint32_t>(r.bytes.back().size()), sha256Digest(r.bytes.back())});
    r.pack += r.bytes.back();
  }
  r.bytes.push_back("the game");
  r.manifest.Files.push_back(File{"game.exe", 8, sha256Hex("the game")});
  r.manifest.Version = "2";
  r.manifest.Executable = "game.exe";
  r.manifest.Packs = {sha256Hex(r.pack)};
  r.index = encodePackIndex(index);
  return r;
}

TEST(PackApplyTest, SmallFilesComeFromPacksAndWhatAPackCannotGiveFromItsBlob) {
  test::trustSharedCa();
  const PackedRelease r = release();
  const std::string packPath = "/game/blobs/" + r.manifest.Packs[0];
  const std::string indexPath = "/game/index/" + r.manifest.Packs[0];
  std::string wrongIndex = r.index;
  wrongIndex[0] = 'X';
  struct Case {
    const char* name;
    RangeFault fault;
    std::string index;            // empty: 404
    std::vector<size_t> planned;  // entries of the manifest to fetch
    std::vector<size_t> ownBlob;  // those that come from their own blob
    size_t packRequests;          // index and ranges
  };
  const std::vector<size_t> everything = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Case cases[] = {
      {"a fresh install", RangeFault::none, r.index, everything, {10}, 2},
      // Three ranges in one request.
      {"an update of scattered files", RangeFault::none, r.index, {1, 4, 5, 6, 9}, {}, 2},
      // The probe gets one part; the three ranges are asked again one by one.
      {"an update from a site that answers one part",
       RangeFault::onePart,
       r.index,
       {1, 4, 5, 6, 9},
       {},
       5},
      // The last part is of other bytes: its file alone is asked again, then from its blob.
      {"an update from a site that shifts a part",
       RangeFault::shifted,
       r.index,
       {1, 4, 5, 6, 9},
       {9},
       3},
      {"an update from a site that flips a byte of a part",
       RangeFault::wrongBytes,
       r.index,
       {1, 4, 5, 6, 9},
       {9},
       3},
      {"a pack whose bytes are wrong for one file",
       RangeFault::wrongBytes,
       r.index,
       everything,
       {5, 10},
       2},
      {"a site that ignores ranges", RangeFault::ignored, r.index, everything, {10}, 2},
      {"a site that refuses ranges", RangeFault::refused, r.index, everything, everything, 2},
      {"a site that sends other bytes", RangeFault::shifted, r.index, everything, everything, 2},
      {"no index", RangeFault::none, "", everything, everything, 1},
      {"an index that does not decode", RangeFault::none, wrongIndex, everything, everything, 1},
      {"too few small files for the index to pay", RangeFault::none, r.index, {3, 7}, {3, 7}, 0},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    test::HttpsServer site;
    for (const auto& bytes : r.bytes) site.serveBlob(bytes);
    const auto sent = std::make_shared<std::atomic<int64_t>>(0);
    site.on(packPath, test::rangedBlob(r.pack, sent, c.fault));
    if (!c.index.empty()) site.on(indexPath, test::respond::ok(c.index));
    std::vector<File> plan;
    for (size_t i : c.planned) plan.push_back(r.manifest.Files[i]);
    // What the update does not fetch is on the disk already.
    for (size_t i = 0; i < r.manifest.Files.size(); ++i) {
      if (std::find(c.planned.begin(), c.planned.end(), i) == c.planned.end()) {
        root.write("game/" + r.manifest.Files[i].Path, r.bytes[i]);
      }
    }

    const Updater updater{.Site = site.url(),
                          .Dir = root.file("game"),
                          .Channel = "",
                          .Client = nullptr,
                          .Workers = 0};
    ASSERT_TRUE(os::makeDirs(updater.Dir));
    const Status applied =
        updater.Apply({}, test::validated(r.manifest), plan, installed{}, [](const Progress&) {});
    ASSERT_TRUE(applied) << c.name << ": " << applied.error().message();

    size_t packRequests = 0;
    std::vector<size_t> ownBlob;
    for (const auto& request : site.requests()) {
      if (request.path == packPath || request.path == indexPath) ++packRequests;
      for (size_t i = 0; i < r.manifest.Files.size(); ++i) {
        if (request.path == "/game/blobs/" + r.manifest.Files[i].SHA256) ownBlob.push_back(i);
      }
    }
    std::sort(ownBlob.begin(), ownBlob.end());
    EXPECT_EQ(ownBlob, c.ownBlob) << c.name;
    EXPECT_EQ(packRequests, c.packRequests) << c.name;
    for (size_t i : c.planned) {
      EXPECT_EQ(root.read("game/" + r.manifest.Files[i].Path), r.bytes[i])
          << c.name << ": " << r.manifest.Files[i].Path;
    }
  }
}

}  // namespace
}  // namespace morvane
