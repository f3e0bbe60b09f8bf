// Releases in which a folder becomes a file or a file a folder, each made by `publish` from
// an ordinary folder and installed through the launcher's library from a live site.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "release/updater.hpp"
#include "tests/tools/morvane-release/running_site.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"

namespace morvane::test {
namespace {

// Every file and folder below `dir` (folders as "<name>/"), files with their bytes.
std::map<std::string, std::string> treeOf(const std::string& dir) {
  namespace fs = std::filesystem;
  // The directory iterator visits entries in no set order; the map sorts them, so two folders with
  // the same content compare equal.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).generic_string();
    if (entry.is_directory()) {
      // The slash keeps a folder's key apart from that of a file of the same name: "data/x/" and
      // "data/x" are different entries, which is the very difference these cases turn on.
      tree[relative + "/"] = "";
    } else {
      auto bytes = os::readFile(entry.path().string());
      // An unreadable file keeps an entry, so it shows up in a comparison instead of passing for a
      // file that is not there.
      tree[relative] = bytes ? *bytes : "<unreadable>";
    }
  }
  return tree;
}

struct SwapCase {
  const char* name;
  std::map<std::string, std::string> first;   // release 1's folder (empty: none installed)
  std::map<std::string, std::string> second;  // release 2's folder
  std::map<std::string, std::string> player;  // the player's own files, put in the game folder
  const char* blocker;                        // the file named as in the way; empty: installs
};

class FolderAndFileSwapTest : public SiteFixture {
 protected:
  // Empties the game folder before writing, so that the release holds `files` and nothing else;
  // otherwise "data/x" would still be a folder when a file of that name is to be written.
  void publishRelease(const std::map<std::string, std::string>& files, const std::string& version) {
    ASSERT_TRUE(os::removeAll(game()));
    for (const auto& [path, bytes] : files) put(path, bytes);
    auto published = tool::publish(options(version));
    ASSERT_TRUE(published.has_value()) << published.error().message();
  }

  // Fetches the manifest, plans from it and applies that plan; a failed fetch comes back as the
  // Status before anything is planned.
  Status install(const Updater& updater) {
    auto manifest = updater.Manifest({});
    if (!manifest) return fail(std::move(manifest.error()));
    return updater.Apply({}, *manifest, updater.Plan(*manifest), [](const Progress&) {});
  }
};

TEST_F(FolderAndFileSwapTest, InstallsBothWaysAndNeverRemovesAPlayersFile) {
  const std::string exe = "bin/game.exe";
  const std::vector<SwapCase> cases{
      {"a folder becomes a file",
       {{exe, "1"}, {"data/x/a.bin", "a"}, {"data/x/deep/b.bin", "b"}},
       {{exe, "2"}, {"data/x", "now a file"}},
       {},
       ""},
      {"a file becomes a folder",
       {{exe, "1"}, {"data/x", "a file"}},
       {{exe, "2"}, {"data/x/a.bin", "a"}, {"data/x/deep/b.bin", "b"}},
       {},
       ""},
      {"the player's file inside the folder that becomes a file",
       {{exe, "1"}, {"data/x/a.bin", "a"}},
       {{exe, "2"}, {"data/x", "now a file"}},
       {{"data/x/deep/mine.txt", "the player's notes"}},
       "data/x/deep/mine.txt"},
      {"the player's file where a folder of the release goes",
       {{exe, "1"}},
       {{exe, "2"}, {"data/x/a.bin", "a"}},
       {{"data/x", "the player's file"}},
       "data/x"},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // `c` refers into `cases`, so the pointer difference is the row number (the third row gets
    // "installed-2"). The rows share one site but each has an installed folder of its own.
    const std::string installed = dir.file("installed-" + std::to_string(&c - cases.data()));
    publishRelease(c.first, "1");
    RunningSite running(dir, site());
    const Updater updater = updaterFor(running, installed);
    ASSERT_TRUE(install(updater)) << "release 1";
    for (const auto& [path, bytes] : c.player) {
      ASSERT_TRUE(os::makeDirs(os::parentPath(updater.localPath(path))));
      ASSERT_TRUE(os::writeFile(updater.localPath(path), bytes, 0644));
    }
    // Taken once the player's files are in and before release 2 is published, so a refused update
    // can be held against it byte for byte.
    const auto before = treeOf(installed);

    publishRelease(c.second, "2");
    const Status second = install(updater);

    if (std::string_view(c.blocker).empty()) {
      ASSERT_TRUE(second) << second.error().message();
      auto want = treeOf(game());
      auto got = treeOf(installed);
      // The install record is in the installed folder and not in the published one, so it has to
      // leave the comparison.
      got.erase(".morvane-install.json");
      EXPECT_EQ(got, want) << "release 2 exactly, no leftover file or folder";
      EXPECT_EQ(updater.Version(), "2");
      continue;
    }
    ASSERT_FALSE(second);
    EXPECT_TRUE(is(second.error(), errc::in_the_way)) << second.error().message();
    EXPECT_NE(second.error().message().find(updater.localPath(c.blocker)), std::string::npos)
        << second.error().message();
    EXPECT_EQ(treeOf(installed), before) << "nothing touched, nothing lost";
  }
}

}  // namespace
}  // namespace morvane::test
