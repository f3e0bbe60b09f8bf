// Game files whose names Windows would otherwise get wrong: a disk location past 260
// characters, and names Windows keeps for devices or would shorten ("con", "aux.txt",
// "name."). The updater installs, checks and removes them as ordinary files.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "net/windows/http_client.hpp"
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/manifest.hpp"
#include "release/updater.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wine/support/plain_server.hpp"

namespace morvane {
namespace {

using test::PlainReply;
using test::PlainRequest;

// A release path whose elements add up to at least `length` characters.
std::string longReleasePath(size_t length) {
  std::string path;
  // The size counts UTF-8 bytes, in which a Cyrillic letter takes two. An element is 54 bytes but
  // 49 UTF-16 units, so a length of 300 takes six of them: 324 bytes, or 294 units, and the file
  // name brings that to 302 units. Each single name stays far below the 255 units a file system
  // allows; only the whole path is long.
  for (int i = 0; path.size() < length; ++i) {
    path += "папка-" + std::to_string(i) + "-" + std::string(40, 'd') + "/";
  }
  return path + "файл.pak";
}

// Takes each name through the steps of an install, one os call after another: make the folder,
// write a part, rename it, look at it, read it, list it and remove it. A failure here points at
// one call, where the updater test below would show only the outcome.
TEST(WindowsGameFiles, FilesFarBelowTheGameFolderAndDeviceNamesAreOrdinaryFiles) {
  test::TempDir dir;
  const std::vector<std::string> names = {longReleasePath(300), "con",        "data/aux.txt",
                                          "data/NUL.pak",       "data/com1",  "logs/lpt9.log",
                                          "data/trailing.",     "data/blank "};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string path = os::releasePathOnDisk(dir.path(), name);
    ASSERT_TRUE(os::makeDirs(os::parentPath(path)));
    const std::string bytes = "bytes of " + name;
    auto written = os::writeFile(path + ".part", bytes, 0644);
    ASSERT_TRUE(written) << written.error().message();
    auto moved = os::moveReplace(path + ".part", path);
    ASSERT_TRUE(moved) << moved.error().message();
    auto info = os::statFile(path);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_TRUE(info->isRegular);
    EXPECT_EQ(info->size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(os::readFile(path).value_or("(unreadable)"), bytes);
    // Reading the file back does not prove its name: had Windows cut "trailing." to "trailing" on
    // both the write and the read, the bytes would still match. The folder's listing shows the
    // name really stored.
    auto listed = os::listDir(os::parentPath(path));
    ASSERT_TRUE(listed);
    // A name without a slash, such as "con", gives npos, and npos + 1 wraps to 0, so the whole
    // name is taken.
    const std::string last = name.substr(name.find_last_of('/') + 1);
    EXPECT_NE(std::find(listed->begin(), listed->end(), last), listed->end()) << "not on disk";
    EXPECT_FALSE(os::inUse(path, ""));
    auto removed = os::removeFile(path);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(os::statFile(path));
  }
  EXPECT_GT(os::releasePathOnDisk(dir.path(), names[0]).size(), 300u);
  // The files are gone by now, but the deep chain of folders is still there for removeAll to
  // clear.
  auto cleared = os::removeAll(dir.path());
  EXPECT_TRUE(cleared) << cleared.error().message();
}

TEST(WindowsGameFiles, AReleaseWithALongPathAndDeviceNamesInstallsAndUpdates) {
  const std::string deep = longReleasePath(300);
  struct Entry {
    std::string path;
    std::string bytes;
  };
  std::vector<Entry> release = {{"bin/game.exe", "game"},
                                {deep, std::string(70000, 'x')},
                                {"data/con", "not the console"},
                                {"data/aux.txt", "not a device"},
                                {"data/name.", "kept with its dot"}};
  test::PlainServer server;
  std::map<std::string, std::string> blobs;
  // Describes `release` as it stands at the call and adds its bytes to `blobs`, so it has to run
  // after an edit of the list and before the blob routes are set up.
  auto manifestOf = [&](const std::string& version) {
    Manifest m;
    m.Version = version;
    m.Executable = "bin/game.exe";
    for (const auto& e : release) {
      m.Files.push_back(File{e.path, static_cast<int64_t>(e.bytes.size()), sha256Hex(e.bytes)});
      blobs[sha256Hex(e.bytes)] = e.bytes;
    }
    return *encodeManifest(m, false);
  };
  std::string manifest = manifestOf("1");
  // The handler refers to `manifest` itself, so assigning a new text later publishes the next
  // release without another route.
  server.on("/api/v1/game/manifest",
            [&](const PlainRequest&, PlainReply& r) { r.answer(200, "OK", manifest); });
  for (const auto& [digest, bytes] : blobs) {
    // Here the bytes are copied into the handler, which keeps its own answer whatever becomes of
    // the map.
    server.on("/game/blobs/" + digest,
              [bytes](const PlainRequest&, PlainReply& r) { r.answer(200, "OK", bytes); });
  }

  test::TempDir dir;
  Updater updater;
  updater.Site = server.url();
  updater.Dir = dir.file("Game");
  updater.Client = newWinHttpClient({});
  // An ASSERT inside the lambda leaves only the lambda, so the calls are wrapped in
  // ASSERT_NO_FATAL_FAILURE to end the test as well.
  auto install = [&] {
    auto m = updater.Manifest({});
    ASSERT_TRUE(m) << m.error().message();
    auto applied = updater.Apply({}, *m, updater.Plan(*m), [](const Progress&) {});
    ASSERT_TRUE(applied) << applied.error().message();
    for (const auto& e : release) {
      EXPECT_EQ(os::readFile(os::releasePathOnDisk(updater.Dir, e.path)).value_or("(missing)"),
                e.bytes)
          << e.path;
    }
    // Planning again compares the disk with the same manifest; a file that was lost or stored
    // under another name would be listed once more.
    EXPECT_TRUE(updater.Plan(*m).empty()) << "the installed files do not check out";
  };
  ASSERT_NO_FATAL_FAILURE(install());

  // The next release changes the deep file and drops a device name: both reach the disk.
  release[1].bytes = std::string(50000, 'y');
  // Index 2 is "data/con". Both edits come before manifestOf, which would otherwise describe the
  // old list.
  release.erase(release.begin() + 2);
  manifest = manifestOf("2");
  // The new 50000-byte content has no route yet, and without one its download would get a 404.
  for (const auto& [digest, bytes] : blobs) {
    server.on("/game/blobs/" + digest,
              [bytes](const PlainRequest&, PlainReply& r) { r.answer(200, "OK", bytes); });
  }
  ASSERT_NO_FATAL_FAILURE(install());
  EXPECT_FALSE(os::statFile(os::releasePathOnDisk(updater.Dir, "data/con")))
      << "a dropped file stays";
  EXPECT_EQ(updater.Version(), "2");
}

}  // namespace
}  // namespace morvane
