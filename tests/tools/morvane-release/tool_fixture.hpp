// What the tool's tests share: bytes that differ from file to file, and a game folder and
// a site folder in one temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>

#include "os/os.hpp"
#include "release/manifest.hpp"
#include "tests/support/content.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/morvane-release/publish.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::test {

// Manifest has no == of its own; every field counts.
inline bool sameManifest(const Manifest& a, const Manifest& b) {
  return a.Version == b.Version && a.PublishedAt == b.PublishedAt && a.Channel == b.Channel &&
         a.Executable == b.Executable && a.Files == b.Files && a.Launcher == b.Launcher &&
         a.Packs == b.Packs;
}

class SiteFixture : public testing::Test {
 protected:
  std::string game() const { return dir.file("game"); }
  std::string site() const { return dir.file("site"); }
  std::string gameFile(std::string_view relative) const {
    return dir.file("game/" + std::string(relative));
  }
  void put(std::string_view relative, std::string_view data) const {
    dir.write("game/" + std::string(relative), data);
  }

  tool::PublishOptions options(std::string version = "1.0.0",
                               std::string executable = "bin/game.exe") const {
    tool::PublishOptions o;
    o.gameDir = game();
    o.siteDir = site();
    o.version = std::move(version);
    o.executable = std::move(executable);
    o.sync = false;  // throw-away folders need no flush to the disk
    return o;
  }

  // The manifest as the site folder holds it; fails the test when it does not decode.
  Manifest readManifest(const std::string& channel = "") const {
    auto text = os::readFile(tool::manifestFile(site(), channel));
    EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message());
    if (!text) return {};
    auto manifest = decodeManifest(*text);
    EXPECT_TRUE(manifest.has_value()) << (manifest ? "" : manifest.error().message());
    return manifest ? *manifest : Manifest{};
  }

  std::string blob(const std::string& digest) const {
    auto bytes = os::readFile(tool::blobFile(site(), digest));
    return bytes ? *bytes : "<missing>";
  }

  // Every name in the blob folder with its inode and modification time, to tell whether a
  // publish touched a blob.
  std::map<std::string, std::pair<ino_t, int64_t>> blobStamps() const {
    std::map<std::string, std::pair<ino_t, int64_t>> stamps;
    auto names = os::listDir(tool::blobsDir(site()));
    if (!names) return stamps;
    for (const auto& name : *names) {
      struct stat st{};
      ::stat(tool::blobFile(site(), name).c_str(), &st);
      stamps[name] = {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    return stamps;
  }

  TempDir dir;
};

}  // namespace morvane::test
