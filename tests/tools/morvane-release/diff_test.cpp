/*
 * Checks how two releases are compared, at two levels. The table test feeds hand-made manifests to
 * diffReleases, which needs no site, and looks at the changes and the totals. The command test
 * publishes real releases into a fixture site and compares the text the tool prints. Both keep two
 * amounts apart: what a player downloads, counted per path, and what the site must store, counted
 * per distinct content.
 */
#include "tools/morvane-release/diff.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release/hash.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"

namespace morvane::test {
namespace {

using tool::FileChange;
using Kind = tool::FileChange::Kind;

// Size and digest come from the bytes, so equal contents get equal digests; the cases on moved and
// twin files depend on that.
File file(const std::string& path, const std::string& bytes) {
  return File{path, static_cast<int64_t>(bytes.size()), sha256Hex(bytes)};
}

// Both sides of a case get the same version and executable, so they differ only in their files and
// launcher.
Manifest release(std::vector<File> files, std::optional<File> launcher = std::nullopt) {
  Manifest m;
  m.Version = "v";
  m.Executable = "game.exe";
  m.Files = std::move(files);
  m.Launcher = std::move(launcher);
  return m;
}

// Writes each change as sign, path, colon and size, then "=" and the path that held the same
// bytes, if there is one, and a space. A level.bin changed to 10 bytes reads "~data/level.bin:10
// ", with the trailing space; a removed file has size 0.
std::string describe(const std::vector<FileChange>& changes) {
  std::string text;
  for (const auto& c : changes) {
    text += c.kind == Kind::added ? "+" : c.kind == Kind::changed ? "~" : "-";
    text += c.path + ":" + std::to_string(c.size);
    if (!c.sameBytesAs.empty()) text += "=" + c.sameBytesAs;
    text += " ";
  }
  return text;
}

TEST(DiffTest, WhatAPlayerDownloadsAndWhatTheSiteGains) {
  const File game = file("game.exe", "game");
  const File level = file("data/level.bin", "level one");
  struct Case {
    std::string name;
    Manifest before;
    Manifest after;
    std::string changes;
    int64_t files, bytes, newBlobs, newBlobBytes;
    bool launcher = false;
  };
  // The numbers are files and bytes to download, then new blobs and their bytes. The twins show
  // the difference: two paths of 4 bytes make 2 files and 8 bytes to download, but a single blob
  // of 4 bytes. A new launcher of 8 bytes adds a blob, yet counts neither as a changed file nor as
  // a download.
  const std::vector<Case> cases = {
      {"same", release({game, level}), release({game, level}), "", 0, 0, 0, 0},
      {"one file changed", release({game, level}),
       release({game, file("data/level.bin", "level two!")}), "~data/level.bin:10 ", 1, 10, 1, 10},
      {"one file added", release({game}), release({game, level}), "+data/level.bin:9 ", 1, 9, 1, 9},
      {"one file removed", release({game, level}), release({game}), "-data/level.bin:0 ", 0, 0, 0,
       0},
      // The launcher plans by path: the moved file is downloaded again, from a blob the
      // site already has.
      {"same bytes under a new path", release({game, level}),
       release({game, file("data/levels/1.bin", "level one")}),
       "-data/level.bin:0 +data/levels/1.bin:9=data/level.bin ", 1, 9, 0, 0},
      {"two files with the same new bytes", release({game}),
       release({game, file("a.bin", "twin"), file("b.bin", "twin")}), "+a.bin:4 +b.bin:4 ", 2, 8, 1,
       4},
      {"launcher build changed", release({game}, file("MorvaneLauncher.exe", "build 1")),
       release({game}, file("MorvaneLauncher.exe", "build 22")), "", 0, 0, 1, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diff = tool::diffReleases(c.before, c.after);
    // Comparing one string checks the order of the changes as well as their content.
    EXPECT_EQ(describe(diff.changes), c.changes);
    EXPECT_EQ(diff.downloadFiles, c.files);
    EXPECT_EQ(diff.downloadBytes, c.bytes);
    EXPECT_EQ(diff.newBlobs, c.newBlobs);
    EXPECT_EQ(diff.newBlobBytes, c.newBlobBytes);
    EXPECT_EQ(diff.launcherChanged, c.launcher);
    // A new launcher alone is enough to make the releases differ, even with no file changed.
    EXPECT_EQ(diff.empty(), c.changes.empty() && !c.launcher);
  }
}

class DiffCommandTest : public SiteFixture {};

TEST_F(DiffCommandTest, ComparesChannelsOfASiteOrManifestFiles) {
  put("bin/game.exe", "game");
  put("data/level.bin", "level one");
  ASSERT_TRUE(tool::publish(options("1.0")).has_value());
  put("data/level.bin", "level two!");
  put("data/new.bin", "new");
  auto beta = options("1.1");
  beta.channel = "beta";
  ASSERT_TRUE(tool::publish(beta).has_value());

  const ToolRun run = runTool({"diff", site(), site(), "--new-channel", "beta"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // "level two!" has 10 bytes and "new" has 3, which makes the 13 to download.
  EXPECT_EQ(run.out,
            "changed  data/level.bin  10 bytes\n"
            "added    data/new.bin  3 bytes\n"
            "update 1.0 -> 1.1: a player downloads 2 files, 13 bytes; 0 files removed\n"
            "the site gains 0 blobs, 0 bytes\n")
      << "the site folder holds beta's blobs already";
  const std::string betaManifest = tool::manifestFile(site(), "beta");
  // Given as a plain manifest file, the old side tells nothing about which blobs its site holds,
  // so both new contents count as gained.
  const ToolRun fromFile = runTool({"diff", tool::manifestFile(site(), ""), betaManifest});
  EXPECT_NE(fromFile.out.find("the site gains 2 blobs, 13 bytes\n"), std::string::npos)
      << fromFile.out;

  // A copy of the site gets an older release again: the copy needs no blob the site lacks.
  std::filesystem::copy(site(), dir.file("copy"), std::filesystem::copy_options::recursive);
  // This restores the content of 1.0, whose blobs came along with the copy, so publishing writes
  // none.
  put("data/level.bin", "level one");
  std::filesystem::remove(game() + "/data/new.bin");
  auto again = options("1.0.1");
  again.siteDir = dir.file("copy");
  auto republished = tool::publish(again);
  ASSERT_TRUE(republished.has_value()) << republished.error().message();
  ASSERT_EQ(republished->blobsWritten, 0);
  // The old side is the site's beta, 1.1, and the new side the copy's default channel, 1.0.1:
  // level.bin goes back to its 9 bytes and new.bin disappears.
  const ToolRun copy = runTool({"diff", site(), dir.file("copy"), "--old-channel", "beta"});
  EXPECT_EQ(copy.exitCode, 0) << copy.err;
  EXPECT_NE(copy.out.find("a player downloads 1 file, 9 bytes; 1 file removed\n"
                          "the site gains 0 blobs, 0 bytes\n"),
            std::string::npos)
      << copy.out;

  const std::string manifest = tool::manifestFile(site(), "");
  // A manifest file and a site folder may be mixed; here both lead to the same 1.0.
  const ToolRun same = runTool({"diff", manifest, site()});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_NE(same.out.find("same: 1.0 -> 1.0: a player downloads 0 files, 0 bytes"),
            std::string::npos)
      << same.out;

  const ToolRun missing = runTool({"diff", site(), site(), "--old-channel", "nightly"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("manifest.nightly"), std::string::npos) << missing.err;
  // A channel picks a manifest within a site folder, so naming one for an operand that is already
  // a manifest file is an error.
  const ToolRun fileWithChannel = runTool({"diff", manifest, site(), "--old-channel", "beta"});
  EXPECT_EQ(fileWithChannel.exitCode, 1);
}

}  // namespace
}  // namespace morvane::test
