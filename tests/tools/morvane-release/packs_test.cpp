/*
 * Checks how small files are grouped into packs, first on file lists in memory, then on whole
 * sites. The plan tests generate the same list on each run, change it and compare the two plans by
 * the members of their packs. The site tests make a game and a site under a folder name of their
 * own, publish with a rule of small packs, and read the manifest back to find the packs' blobs and
 * indexes. From there they publish again, damage, prune, roll back or upload, and check what the
 * tool reports and what is left on disk. A manifest needed later is read before the next publish,
 * which replaces it.
 */
#include "tools/morvane-release/packs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/narrow.hpp"
#include "release/hash.hpp"
#include "release/messages.hpp"
#include "tests/tools/morvane-release/running_site.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"
#include "tools/morvane-release/diff.hpp"
#include "tools/morvane-release/prune.hpp"
#include "tools/morvane-release/rollback.hpp"
#include "tools/morvane-release/upload.hpp"
#include "tools/morvane-release/verify.hpp"
#include "tools/morvane-release/verify_live.hpp"

namespace morvane::test {
namespace {

using tool::PackRule;
using tool::planPacks;

using Plan = std::vector<std::vector<File>>;

// Two packs get the same key when they hold the same paths and digests in the same order. Sizes
// are left out, which is enough here because changeEvery gives a file it grows a new digest too.
std::string membersOf(const std::vector<File>& pack) {
  std::string key;
  for (const auto& file : pack) key += file.Path + "=" + file.SHA256 + "\n";
  return key;
}

// The packs of `after` whose members are not exactly those of a pack of `before`: the
// packs a CDN has to fetch anew.
int64_t newPacks(const Plan& before, const Plan& after) {
  std::set<std::string> old;
  for (const auto& pack : before) old.insert(membersOf(pack));
  // Counts only packs that `after` has; one that `before` had and `after` dropped costs a CDN no
  // fetch and adds nothing.
  return std::count_if(after.begin(), after.end(), [&](const std::vector<File>& pack) {
    return !old.contains(membersOf(pack));
  });
}

// A game of `folders` x `perFolder` small files, sizes between 200 bytes and 8 KiB, in
// path order; `version` changes no digest by itself.
std::vector<File> smallFiles(int folders, int perFolder, const std::string& prefix = "d") {
  std::vector<File> files;
  // The fixed start value gives the same sizes on each run, and the same sizes for a given
  // position whatever the prefix.
  uint32_t x = 12345;
  for (int f = 0; f < folders; ++f) {
    for (int i = 0; i < perFolder; ++i) {
      // Unsigned arithmetic wraps at 32 bits by definition, which is what this kind of generator
      // relies on.
      x = x * 1664525u + 1013904223u;
      char name[64];
      // The zero padding makes path order the same as number order for up to 100 folders of 10,000
      // files, so the list comes out sorted.
      std::snprintf(name, sizeof name, "%s%02d/f%04d.dat", prefix.c_str(), f, i);
      // The low eight bits are dropped because they repeat soonest in such a generator; the rest
      // gives 200 to 8199 bytes. The digest is that of the name, not of any content, so each path
      // has a different one.
      files.push_back(File{name, 200 + static_cast<int64_t>(x >> 8) % 8000, sha256Hex(name)});
    }
  }
  return files;
}

// Changes the file in the middle of each run of `step`: with 20,000 files and a step of 4000 these
// are 2000, 6000, 10000, 14000 and 18000, five in all. Hashing the old digest gives a new one that
// no other file has.
void changeEvery(std::vector<File>& files, size_t step, int64_t grow) {
  for (size_t i = step / 2; i < files.size(); i += step) {
    files[i].SHA256 = sha256Hex(files[i].SHA256);
    files[i].Size += grow;
  }
}

// Puts appended files where path order wants them: "d19x00/f0000.dat" comes after the files of
// "d19/", as '/' sorts before 'x', and before those of "d20/".
void sortByPath(std::vector<File>& files) {
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.Path < b.Path; });
}

// Every pack within its bounds, its members in manifest order; every small file in one
// pack but for a short tail.
void expectWellFormed(const Plan& plan, const std::vector<File>& files, const PackRule& rule,
                      const std::string& label) {
  std::map<std::string, size_t> order;
  for (size_t i = 0; i < files.size(); ++i) order.emplace(files[i].Path, i);
  // Carried over from one pack to the next, so the packs themselves must follow the order of the
  // list and not just the members within each.
  size_t last = 0;
  size_t packed = 0;
  for (const auto& pack : plan) {
    int64_t bytes = 0;
    for (const auto& file : pack) {
      EXPECT_TRUE(tool::packable(file.Size)) << label << ": " << file.Path;
      // A path that is not in the list would get position 0 from operator[], which fails here once
      // `last` has moved on.
      EXPECT_GE(order[file.Path], last) << label << ": " << file.Path;
      last = order[file.Path];
      bytes += file.Size;
    }
    EXPECT_LE(bytes, rule.maxBytes) << label;
    EXPECT_GE(pack.size(), rule.minFiles) << label;
    packed += pack.size();
  }
  const auto small = static_cast<size_t>(std::count_if(
      files.begin(), files.end(), [](const File& f) { return tool::packable(f.Size); }));
  // With a minFiles of 4, at most three small files may stay unpacked. Both counts are unsigned,
  // so more packed files than small ones would wrap to a huge number and fail as well.
  EXPECT_LE(small - packed, rule.minFiles - 1) << label;
}

// 20,000 files of 200 B to 8 KiB (about 80 MiB) with the rule publish uses.
TEST(PackPlanTest, AnUpdateRenewsOnlyThePacksOfWhatChanged) {
  const PackRule rule;
  const std::vector<File> base = smallFiles(40, 500);
  const Plan before = planPacks(base, rule);
  expectWellFormed(before, base, rule, "base");
  // With only a pack or two, the limits on new packs below would prove little.
  ASSERT_GE(before.size(), 4u);

  int64_t folderBytes = 0;
  // The same call as in the row that adds this folder, so the sum is exactly the bytes that row
  // adds. Divided by the rule's minBytes it bounds the packs the folder can fill; the 2 on top
  // leaves room where it meets its neighbours.
  for (const auto& file : smallFiles(1, 500, "d19x")) folderBytes += file.Size;
  struct Case {
    const char* name;
    std::function<void(std::vector<File>&)> change;
    int64_t mostNew;
  };
  const Case cases[] = {
      {"nothing changed", [](std::vector<File>&) {}, 0},
      {"five scattered files changed, sizes kept", [](auto& f) { changeEvery(f, 4000, 0); }, 5},
      {"five scattered files changed and grown by 3 KiB",
       [](auto& f) { changeEvery(f, 4000, 3000); }, 10},
      {"a folder of 500 files added in the middle",
       [](auto& f) {
         const auto folder = smallFiles(1, 500, "d19x");
         f.insert(f.end(), folder.begin(), folder.end());
         sortByPath(f);
       },
       folderBytes / rule.minBytes + 2},
      {"a folder removed",
       [](auto& f) {
         // The slash limits the match to that one folder. Its 500 files go, and the packs where
         // its neighbours now meet are the ones that may change.
         std::erase_if(f, [](const File& file) { return file.Path.starts_with("d07/"); });
       },
       2},
      {"a file past 1 MiB added", [](auto& f) { f.push_back({"d20/zz.pak", 2 << 20, "x"}); }, 0},
  };
  for (const auto& c : cases) {
    // Each row changes a copy, so all of them are measured against the same `before`.
    std::vector<File> files = base;
    c.change(files);
    const Plan after = planPacks(files, rule);
    expectWellFormed(after, files, rule, c.name);
    const int64_t renewed = newPacks(before, after);
    EXPECT_LE(renewed, c.mostNew) << c.name << " of " << after.size() << " packs";
    // Puts the counts in the test's report, where a drift shows even while the limits still hold.
    testing::Test::RecordProperty(
        c.name, std::to_string(renewed) + " of " + std::to_string(after.size()) + " packs new");
  }
}

TEST(PackPlanTest, ADigestIsPackedOnceAndShortGroupsAreLeftOut) {
  const PackRule rule{100, 100, 1000, 4};
  std::vector<File> files;
  // Six files of 60 bytes are 360 bytes, well past the 100 of the rule, so it is not a lack of
  // bytes that rules the pack out: one distinct digest is fewer than the four files a pack needs.
  for (int i = 0; i < 6; ++i) files.push_back({"a/" + std::to_string(i), 60, sha256Hex("same")});
  EXPECT_TRUE(planPacks(files, rule).empty()) << "six paths, one digest: a pack of one file";
  files.clear();
  for (int i = 0; i < 40; ++i) {
    // Counting from 100 keeps the names at three digits, so they sort as text in the order they
    // are made, and "b/empty" sorts after them.
    files.push_back({"b/" + std::to_string(100 + i), 90, sha256Hex(std::to_string(i))});
  }
  files.push_back({"b/empty", 0, sha256Hex("")});
  const Plan plan = planPacks(files, rule);
  expectWellFormed(plan, files, rule, "forty files");
  // At most eleven files of 90 bytes fit in 1000 bytes, so forty files cannot do with fewer packs
  // than this.
  EXPECT_GE(plan.size(), 3u);
}

class PublishPacksTest : public SiteFixture {
 protected:
  // Packs of a few KiB, so that a release of a hundred files has several.
  static PackRule smallRule() { return PackRule{1 << 10, 7 << 10, 16 << 10, 4}; }

  // A game in `where`: three folders of small files, a big file, an empty one.
  void makeGame(const std::string& where) const {
    // Gives ninety small files. Within a folder no two have the same size, since 29 * 37 = 1073
    // stays below 1200, and files of the same size in different folders get a different fill
    // character. The test that counts digests needs each small file to have its own.
    for (const char* folder : {"audio", "maps", "text"}) {
      for (int i = 0; i < 30; ++i) {
        const std::string name = std::string(folder) + "/" + std::to_string(100 + i);
        dir.write(where + "/" + name,
                  content(narrow<size_t>(300 + (i * 37) % 1200), static_cast<char>(name[0] + i)));
      }
    }
    dir.write(where + "/bin/game.exe", content(5000, 'g'));
    // 500 bytes past 1 MiB, so this file is too big for a pack and is stored with a chunk index
    // instead.
    dir.write(where + "/data/big.pak", content((1 << 20) + 500, 'p'));
    dir.write(where + "/data/empty", "");
  }

  // Moves the fixture's options into a folder of the caller's choosing, so that rows of one test
  // do not publish over each other's site.
  tool::PublishOptions optionsFor(const std::string& where, const std::string& version) const {
    tool::PublishOptions o = options(version);
    o.gameDir = dir.file(where + "/game");
    o.siteDir = dir.file(where + "/site");
    o.packRule = smallRule();
    return o;
  }

  // Returns a value, so it cannot use ASSERT: a failure is reported and an empty manifest
  // returned. Callers that then ask for a pack with at() get an exception, not a bad read.
  Manifest manifestOf(const std::string& siteDir) const {
    auto text = os::readFile(tool::manifestFile(siteDir, ""));
    EXPECT_TRUE(text.has_value());
    auto manifest = decodeManifest(text ? *text : "");
    EXPECT_TRUE(manifest.has_value());
    return manifest ? *manifest : Manifest{};
  }
};

TEST_F(PublishPacksTest, SmallFilesTravelInPacksAndStayBlobsOfTheirOwn) {
  makeGame("one/game");
  auto report = tool::publish(optionsFor("one", "1"));
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const std::string siteDir = dir.file("one/site");
  const Manifest manifest = manifestOf(siteDir);
  EXPECT_TRUE(sameManifest(manifest, report->manifest));
  ASSERT_GE(manifest.Packs.size(), 2u);
  EXPECT_EQ(report->packsWritten, static_cast<int64_t>(manifest.Packs.size()));

  std::map<std::string, std::string> bytesOf;  // digest -> the game file's bytes
  for (const auto& file : manifest.Files) {
    // Keyed by digest because a pack's index names its members by digest and length, not by path.
    bytesOf[file.SHA256] = dir.read("one/game/" + file.Path);
    EXPECT_EQ(*os::readFile(tool::blobFile(siteDir, file.SHA256)), bytesOf[file.SHA256])
        << "every file keeps its own blob: " << file.Path;
  }
  // A multiset, so that a digest packed twice counts twice in the comparison of sizes below.
  std::multiset<std::string> packed;
  for (const auto& pack : manifest.Packs) {
    const std::string bytes = *os::readFile(tool::blobFile(siteDir, pack));
    // A pack is stored like any other blob, under the digest of its own bytes.
    EXPECT_EQ(sha256Hex(bytes), pack);
    auto index = tool::readPackIndex(siteDir, pack);
    ASSERT_TRUE(index.has_value()) << index.error().message();
    const auto offsets = packOffsets(*index);
    for (size_t i = 0; i < index->entries.size(); ++i) {
      const std::string digest = lowerHex(index->entries[i].digest);
      packed.insert(digest);
      // The index holds only lengths and digests; the start of each member comes from packOffsets.
      // Cutting the pack there must give back the game file's bytes.
      EXPECT_EQ(bytes.substr(static_cast<size_t>(offsets[i]), index->entries[i].length),
                bytesOf[digest]);
    }
  }
  std::multiset<std::string> small;
  for (const auto& file : manifest.Files) {
    if (tool::packable(file.Size)) small.insert(file.SHA256);
  }
  EXPECT_LE(small.size() - packed.size(), 3u) << "all but a short tail";
  // Looking each digest up among the small files shows that nothing else was packed and that no
  // two small files share a digest.
  for (const auto& digest : packed) EXPECT_EQ(small.count(digest), 1u) << digest;
  const std::string big = sha256Hex(dir.read("one/game/data/big.pak"));
  EXPECT_FALSE(packed.contains(big));
  EXPECT_TRUE(decodeChunkIndex(*os::readFile(tool::indexFile(siteDir, big)), (1 << 20) + 500))
      << "a big file keeps its chunk index";

  const auto verified = tool::verifySite(siteDir);
  EXPECT_TRUE(verified.ok()) << testing::PrintToString(verified.problems);
  EXPECT_EQ(verified.packs, static_cast<int64_t>(manifest.Packs.size()));

  // The same game again: every pack is taken as it is, none rewritten.
  const auto stamps = [&] {
    std::map<std::string, std::string> out;
    for (const auto& pack : manifest.Packs) {
      // A pack's name is the digest of its bytes, so a rewrite with the same bytes would show in
      // neither name nor content, only in the modification time.
      out[pack] = std::to_string(
          os::statFile(tool::blobFile(siteDir, pack))->modTime.time_since_epoch().count());
    }
    return out;
  };
  const auto before = stamps();
  auto again = tool::publish(optionsFor("one", "2"));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->manifest.Packs, manifest.Packs);
  EXPECT_EQ(again->packsWritten, 0);
  EXPECT_EQ(stamps(), before);
}

TEST_F(PublishPacksTest, AnUpdateKeepsThePacksOfWhatDidNotChange) {
  struct Case {
    const char* name;
    std::function<void(const std::string& game)> change;
    size_t mostNew;
    int64_t ranges;  // ranged requests for the files downloaded; -1: at most one per pack
  };
  const Case cases[] = {
      {"nothing changed", [](const std::string&) {}, 0, 0},
      {"three scattered files changed",
       [&](const std::string& game) {
         // One file from each folder, far enough apart to need a range each: hence 3 ranges.
         for (const char* file : {"audio/105", "maps/117", "text/120"}) {
           dir.write(game + "/" + file, "changed " + std::string(file));
         }
       },
       // Each renews its own pack, and at most the next one when its new size moves
       // where that one may end.
       6, 3},
      {"a folder added",
       [&](const std::string& game) {
         // Thirty files of 700 bytes are 21,000 bytes; the integer division by 7168 gives 2, so
         // this row allows five new packs.
         for (int i = 0; i < 30; ++i) {
           dir.write(game + "/lore/" + std::to_string(i), content(700, char('A' + i)));
         }
       },
       // 21 KB of new files: about three packs of their own, and the one they split.
       21'000 / (7 << 10) + 3, -1},
  };
  int row = 0;
  for (const auto& c : cases) {
    const std::string where = "row" + std::to_string(row++);
    makeGame(where + "/game");
    ASSERT_TRUE(tool::publish(optionsFor(where, "1")).has_value()) << c.name;
    // Must be read before the second publish, which puts its own manifest at the same place.
    const Manifest first = manifestOf(dir.file(where + "/site"));
    // The diff command below takes the older release as a manifest file and the newer one as a
    // site folder, so release 1's manifest is copied aside.
    const std::string firstFile = dir.write(
        where + "/first.json", *os::readFile(tool::manifestFile(dir.file(where + "/site"), "")));
    c.change(where + "/game");
    auto second = tool::publish(optionsFor(where, "2"));
    ASSERT_TRUE(second.has_value()) << c.name << ": " << second.error().message();
    const auto& packs = second->manifest.Packs;
    // Packs are compared by digest: one that the first manifest does not name is new, wherever it
    // stands in the list.
    const auto renewed =
        static_cast<size_t>(std::count_if(packs.begin(), packs.end(), [&](const std::string& pack) {
          return std::find(first.Packs.begin(), first.Packs.end(), pack) == first.Packs.end();
        }));
    EXPECT_LE(renewed, c.mostNew) << c.name;
    EXPECT_EQ(second->packsWritten, static_cast<int64_t>(renewed)) << c.name;
    // `packs.size() - renewed` is the number of packs kept, so this says that at most mostNew of
    // the first release's packs were lost. Were there 10 at first and 6 allowed, at least 4 would
    // have to remain.
    EXPECT_GE(packs.size() - renewed + c.mostNew, first.Packs.size())
        << c.name << ": the other packs are kept";
    const auto verified = tool::verifySite(dir.file(where + "/site"));
    EXPECT_TRUE(verified.ok()) << c.name << testing::PrintToString(verified.problems);

    // What a player of the first release downloads for the second.
    const tool::ReleaseDiff diff = tool::diffReleases(first, second->manifest);
    const auto packed = tool::packedDownload(diff, second->manifest, {dir.file(where + "/site")});
    EXPECT_EQ(packed.files, diff.downloadFiles) << c.name;
    // Holds for the first row too, where both are 0.
    EXPECT_EQ(packed.inPacks, packed.files) << c.name;
    const ToolRun run = runTool({"diff", firstFile, dir.file(where + "/site")});
    // The text stops at "request", so it matches the plural as well; only the word for the files
    // has to be chosen by number.
    EXPECT_NE(run.out.find("with packs a player gets " + std::to_string(packed.files) +
                           " small file" + (packed.files == 1 ? "" : "s") + " in " +
                           std::to_string(packed.requests()) + " request"),
              std::string::npos)
        << c.name << ": " << run.out;
    if (c.ranges >= 0) {
      EXPECT_EQ(packed.ranges, c.ranges) << c.name;
    } else {
      EXPECT_LE(packed.ranges, packed.packs) << c.name << ": adjacent files share a range";
    }
    // A fresh install takes every pack whole: one range each.
    const auto fresh = tool::packedDownload(tool::diffReleases(Manifest{}, second->manifest),
                                            second->manifest, {dir.file(where + "/site")});
    EXPECT_EQ(fresh.packs, static_cast<int64_t>(packs.size())) << c.name;
    EXPECT_EQ(fresh.ranges, fresh.packs) << c.name;
    // Three is the longest tail that can stay out of the packs, one less than the rule's minFiles.
    EXPECT_GE(fresh.inPacks, fresh.files - 3) << c.name;
  }
}

// A damaged pack or index is named by verify, in the folder and on the live site.
TEST_F(PublishPacksTest, VerifyNamesAPackWhoseBytesOrIndexAreWrong) {
  // Each row damages one pack of a fresh site. The two texts differ where the folder check and the
  // live check meet the same damage in different ways, such as a missing file on one side and a
  // 404 on the other.
  struct Case {
    const char* name;
    std::function<void(const std::string& site, const std::string& pack)> damage;
    std::string folderSays;
    std::string deepSays;
    bool shallowSees;  // whether HEAD and the index show it without the pack's bytes
  };
  const std::string damagedIndex =
      release_messages::packIndexDamaged(release_messages::index_fault::shorterThanHead()).text;
  const auto index = [](const std::string& site, const std::string& pack) {
    // value() throws if the index does not decode, so a row cannot go on with a made-up one.
    return decodePackIndex(*os::readFile(tool::indexFile(site, pack)), 1 << 20).value();
  };
  const auto writeIndex = [](const std::string& site, const std::string& pack,
                             const PackIndex& value) {
    ASSERT_TRUE(os::writeFile(tool::indexFile(site, pack), encodePackIndex(value), 0644));
  };
  const Case cases[] = {
      {"a byte of the pack changed",
       [](const std::string& site, const std::string& pack) {
         std::string bytes = *os::readFile(tool::blobFile(site, pack));
         // Flips one bit and keeps the length, so only reading and hashing the pack's bytes can
         // show it.
         bytes[bytes.size() / 2] ^= 1;
         ASSERT_TRUE(os::writeFile(tool::blobFile(site, pack), bytes, 0644));
       },
       "is not the bytes its index names", "is not the bytes its index names", false},
      {"the index names bytes no release has",
       [&](const std::string& site, const std::string& pack) {
         PackIndex changed = index(site, pack);
         // The lengths still add up, but the second entry now has a digest that belongs to no file
         // of the manifest, which shows from the index alone.
         changed.entries[1].digest[0] ^= 1;
         writeIndex(site, pack, changed);
       },
       "that no release has", "that no release has", true},
      {"the index has two files swapped",
       [&](const std::string& site, const std::string& pack) {
         PackIndex changed = index(site, pack);
         // Whole entries change places, so the total length and the set of digests stay as they
         // were. Only the bytes, cut at the new offsets, disagree.
         std::swap(changed.entries[0], changed.entries[1]);
         writeIndex(site, pack, changed);
       },
       "is not the bytes its index names", "is not the bytes its index names", false},
      {"the index lost its last file",
       [&](const std::string& site, const std::string& pack) {
         PackIndex changed = index(site, pack);
         // The remaining lengths add up to less than the pack has, which shows without its bytes.
         changed.entries.pop_back();
         writeIndex(site, pack, changed);
       },
       "the pack has", "bytes, the manifest says", true},
      {"the index is missing",
       [](const std::string& site, const std::string& pack) {
         ASSERT_TRUE(os::removeFile(tool::indexFile(site, pack)));
       },
       "no pack index", "its index answers 404", true},
      {"the index is no pack index",
       [](const std::string& site, const std::string& pack) {
         ASSERT_TRUE(os::writeFile(tool::indexFile(site, pack), "MVCX and so on", 0644));
       },
       damagedIndex, damagedIndex, true},
      {"the pack is missing",
       [](const std::string& site, const std::string& pack) {
         ASSERT_TRUE(os::removeFile(tool::blobFile(site, pack)));
       },
       "is missing", "answers 404", true},
  };
  int row = 0;
  for (const auto& c : cases) {
    // The damage stays on disk, so each row needs a site of its own.
    const std::string where = "damage" + std::to_string(row++);
    makeGame(where + "/game");
    ASSERT_TRUE(tool::publish(optionsFor(where, "1")).has_value());
    const std::string siteDir = dir.file(where + "/site");
    const std::string pack = manifestOf(siteDir).Packs.at(0);
    c.damage(siteDir, pack);

    const auto folder = tool::verifySite(siteDir);
    // Exactly one: a single fault must not be reported a second time under another name.
    ASSERT_EQ(folder.problems.size(), 1u) << c.name << testing::PrintToString(folder.problems);
    EXPECT_NE(folder.problems[0].find("pack " + pack), std::string::npos) << c.name;
    EXPECT_NE(folder.problems[0].find(c.folderSays), std::string::npos)
        << c.name << ": " << folder.problems[0];

    const RunningSite running(dir, siteDir);
    tool::LiveVerifyOptions live;
    live.site = running.url();
    live.client = trustingClient();
    live.deep = true;
    const auto deep = tool::verifyLiveSite(live);
    ASSERT_EQ(deep.problems.size(), 1u) << c.name << testing::PrintToString(deep.problems);
    EXPECT_NE(deep.problems[0].find(c.deepSays), std::string::npos)
        << c.name << ": " << deep.problems[0];
    live.deep = false;
    // The same site again, now without fetching the packs' bytes. A flipped bit goes unnoticed
    // here, while a missing index is still found.
    EXPECT_EQ(tool::verifyLiveSite(live).ok(), !c.shallowSees) << c.name;
  }
}

TEST_F(PublishPacksTest, PruneKeepsThePacksOfKeptReleasesAndTheirIndexes) {
  makeGame("p/game");
  ASSERT_TRUE(tool::publish(optionsFor("p", "1")).has_value());
  const std::string siteDir = dir.file("p/site");
  const Manifest first = manifestOf(siteDir);
  // Changing one small file renews the pack that holds it and leaves packs further away as they
  // were, which gives this test both kinds.
  dir.write("p/game/maps/110", "a new map");
  ASSERT_TRUE(tool::publish(optionsFor("p", "2")).has_value());
  const Manifest second = manifestOf(siteDir);
  std::vector<std::string> gone;  // packs only the first release names
  for (const auto& pack : first.Packs) {
    if (std::find(second.Packs.begin(), second.Packs.end(), pack) == second.Packs.end()) {
      gone.push_back(pack);
    }
  }
  // Both checks are needed: with no pack gone, or none shared, one of the loops below would prove
  // nothing about packs that two releases name.
  ASSERT_FALSE(gone.empty());
  ASSERT_LT(gone.size(), first.Packs.size()) << "the packs of unchanged folders are shared";

  tool::PruneOptions o;
  o.siteDir = siteDir;
  o.keep = 1;
  o.grace = std::chrono::hours(24);
  // The files have just been written; putting the clock 48 hours ahead makes them older than the
  // grace of 24 hours without touching them.
  o.now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() +
                                                                 std::chrono::hours(48));
  auto pruned = tool::prune(o);
  ASSERT_TRUE(pruned.has_value()) << pruned.error().message();
  for (const auto& pack : gone) {
    EXPECT_FALSE(os::statFile(tool::blobFile(siteDir, pack))) << pack;
    // The index has to go with its pack, or it would be left describing a blob that is no longer
    // there.
    EXPECT_FALSE(os::statFile(tool::indexFile(siteDir, pack))) << pack;
  }
  for (const auto& pack : second.Packs) {
    EXPECT_TRUE(os::statFile(tool::blobFile(siteDir, pack))) << pack;
    EXPECT_TRUE(os::statFile(tool::indexFile(siteDir, pack))) << pack;
  }
  const auto verified = tool::verifySite(siteDir);
  EXPECT_TRUE(verified.ok()) << testing::PrintToString(verified.problems);
}

TEST_F(PublishPacksTest, ARollbackLeavesOutAPackTheSiteNoLongerHolds) {
  makeGame("r/game");
  ASSERT_TRUE(tool::publish(optionsFor("r", "1")).has_value());
  const std::string siteDir = dir.file("r/site");
  const Manifest first = manifestOf(siteDir);
  // With three or more, the pack removed below has a neighbour on each side, so the order of those
  // that stay is checked too.
  ASSERT_GE(first.Packs.size(), 3u);
  dir.write("r/game/maps/110", "a new map");
  ASSERT_TRUE(tool::publish(optionsFor("r", "2")).has_value());
  ASSERT_TRUE(os::removeFile(tool::blobFile(siteDir, first.Packs[1])));

  tool::RollbackOptions o;
  o.siteDir = siteDir;
  o.version = "1";
  auto rolled = tool::rollback(o);
  ASSERT_TRUE(rolled.has_value()) << rolled.error().message();
  std::vector<std::string> kept = first.Packs;
  // The same list without its second entry: the rollback may drop the lost pack but not reorder
  // the others.
  kept.erase(kept.begin() + 1);
  EXPECT_EQ(manifestOf(siteDir).Packs, kept);
  // The site can verify without that pack because each file in it also has a blob of its own.
  const auto verified = tool::verifySite(siteDir);
  EXPECT_TRUE(verified.ok()) << testing::PrintToString(verified.problems);
}

TEST_F(PublishPacksTest, UploadSendsPacksWithTheBlobsAndRefusesASiteWithoutOne) {
  makeGame("u/game");
  ASSERT_TRUE(tool::publish(optionsFor("u", "1")).has_value());
  const std::string siteDir = dir.file("u/site");
  const Manifest manifest = manifestOf(siteDir);
  tool::UploadOptions o;
  o.siteDir = siteDir;
  // The target is a local folder, so what was sent can be read back directly.
  o.target = dir.file("u/host");
  auto sent = tool::upload(o);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  for (const auto& pack : manifest.Packs) {
    EXPECT_EQ(dir.read("u/host/game/blobs/" + pack), dir.read("u/site/game/blobs/" + pack));
    EXPECT_EQ(dir.read("u/host/game/index/" + pack), dir.read("u/site/game/index/" + pack));
  }

  // Only the index goes and the pack's blob stays; that alone must stop the upload, with the pack
  // named in the error.
  ASSERT_TRUE(os::removeFile(tool::indexFile(siteDir, manifest.Packs.back())));
  auto refused = tool::upload(o);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("names the pack " + manifest.Packs.back()),
            std::string::npos)
      << refused.error().message();
}

}  // namespace
}  // namespace morvane::test
