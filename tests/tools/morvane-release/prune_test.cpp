/*
 * Checks which blobs and history entries a prune removes, given the number of releases to keep,
 * the grace period and the clock. Releases made here differ only in one file, so each has one blob
 * of its own, and `release` returns the digest that `stored` later looks up. Time passes without
 * waiting: either blobs and history are dated back, or the prune is given a later `now`. The last
 * tests cover the cases where prune must refuse and the text and exit codes of the command.
 */
#include "tools/morvane-release/prune.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "release/hash.hpp"
#include "tests/tools/morvane-release/running_site.hpp"
#include "tests/tools/morvane-release/tool_fixture.hpp"
#include "tests/tools/morvane-release/tool_process.hpp"
#include "tools/morvane-release/publish_history.hpp"
#include "tools/morvane-release/site_lock.hpp"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

// The cast is needed because the system clock's own tick differs between standard libraries, while
// the time points here count nanoseconds.
os::TimePoint now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Sets a file's modification time `age` into the past.
void age(const std::string& path, std::chrono::hours hours) {
  const auto when = std::chrono::system_clock::now() - hours;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
  // utimensat takes the access time first and the modification time second; both are set to the
  // same whole second.
  const timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class PruneTest : public SiteFixture {
 protected:
  // Publishes a release whose "data/level.bin" is `level`, beside files that never change.
  std::string release(const std::string& version, const std::string& level,
                      const std::string& channel = "") {
    put("bin/game.exe", "the game");
    put("data/level.bin", level);
    auto o = options(version);
    o.channel = channel;
    auto published = tool::publish(o);
    // EXPECT, because a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(published.has_value()) << published.error().message();
    return sha256Hex(level);
  }

  // Leaves the clock and dryRun at their defaults; tests that need another value set it on the
  // result.
  tool::PruneOptions pruneOptions(int keep, std::chrono::seconds grace) const {
    tool::PruneOptions o;
    o.siteDir = site();
    o.keep = keep;
    o.grace = grace;
    return o;
  }

  bool stored(const std::string& digest) const {
    return os::statFile(tool::blobFile(site(), digest)).has_value();
  }

  // A blob can be kept because it is young itself or because its release was replaced a short time
  // ago. Making all blobs old leaves only the second reason to decide.
  void ageEveryBlob(std::chrono::hours hours) {
    const auto names = os::listDir(tool::blobsDir(site()));
    ASSERT_TRUE(names.has_value());
    for (const auto& name : *names) age(tool::blobFile(site(), name), hours);
  }

  // Rewrites the history as if the default channel's releases so far had been published
  // at these ages, oldest first.
  void backdateHistory(const std::vector<std::chrono::hours>& ages) {
    auto history = tool::readHistory(site());
    ASSERT_TRUE(history.has_value());
    ASSERT_EQ(history->size(), ages.size());
    for (size_t i = 0; i < ages.size(); ++i) {
      // The text has to be read before the entry is removed, and the entry removed before it is
      // recorded again, or the release would be in the history twice.
      const std::string text = *os::readFile((*history)[i].path);
      ASSERT_TRUE(os::removeFile((*history)[i].path));
      ASSERT_TRUE(tool::recordRelease(site(), "", text, now() - ages[i]));
    }
  }
};

TEST_F(PruneTest, KeepsTheCurrentAndLastReleasesAndRemovesTheRestOnceOld) {
  std::vector<std::string> levels;
  for (size_t i = 1; i <= 5; ++i) {
    // The sizes are 1001 to 1005 bytes, so the number of bytes freed tells which levels went.
    levels.push_back(release(std::to_string(i), content(1000 + i, char('a' + i))));
  }
  const std::string beta = release("b1", content(777, 'B'), "beta");
  dir.write("site/game/blobs/.tmp-99-1", "cut short");
  dir.write("site/game/blobs/README", "not a blob");
  const std::string game = sha256Hex("the game");

  // Today everything is younger than the grace period: nothing goes.
  auto today = tool::prune(pruneOptions(2, 24h));
  ASSERT_TRUE(today.has_value()) << today.error().message();
  EXPECT_TRUE(today->removed.empty()) << testing::PrintToString(today->removed);
  EXPECT_EQ(today->keptEverythingBecause, "")
      << "every release was published with its history: none was replaced unrecorded";

  // Two days later: releases 1 to 3 of the default channel are old news.
  auto later = pruneOptions(2, 24h);
  // Moves only the clock: the files keep their times but now count as two days old.
  later.now = now() + 48h;
  later.dryRun = true;
  auto dry = tool::prune(later);
  ASSERT_TRUE(dry.has_value()) << dry.error().message();
  const std::vector<std::string> expected = {"game/blobs/.tmp-99-1", "game/blobs/" + levels[0],
                                             "game/blobs/" + levels[1], "game/blobs/" + levels[2]};
  std::vector<std::string> sorted = expected;
  // The digests come in no useful order, while prune lists what it removes sorted by path.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(dry->removed, sorted);
  // The cut-off temporary file has 9 bytes; with levels 1 to 3 that makes 3015.
  EXPECT_EQ(dry->bytesFreed, int64_t{9} + 1001 + 1002 + 1003);
  EXPECT_EQ(dry->historyRemoved, 3);
  EXPECT_TRUE(stored(levels[0])) << "a dry run removes nothing";

  later.dryRun = false;
  auto pruned = tool::prune(later);
  ASSERT_TRUE(pruned.has_value()) << pruned.error().message();
  EXPECT_EQ(pruned->removed, sorted);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(stored(levels[i])) << i;
  // Releases 4 and 5 are the two kept. The beta release does not count against them, as `keep`
  // applies to each channel, and the game's blob is shared by all of them.
  for (const auto& kept : {levels[3], levels[4], beta, game}) EXPECT_TRUE(stored(kept)) << kept;
  EXPECT_TRUE(dir.exists("site/game/blobs/README"));
  EXPECT_EQ(tool::readHistory(site())->size(), 3u) << "two of the default channel, one of beta";

  auto again = tool::prune(later);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->removed.empty());
}

TEST_F(PruneTest, APlayerMidUpdateOfTheReplacedReleaseStillFinishesIt) {
  const std::string first = release("1", content(5000, '1'));
  const std::string second = release("2", content(6000, '2'));
  RunningSite running(dir, site());
  Updater updater = updaterFor(running, dir.file("installed"));
  auto manifest = updater.Manifest({});
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  // Manifest and plan are held from here on, while the site moves on to release 3.
  const auto plan = updater.Plan(*manifest);

  // While that player has release 2's manifest, release 3 comes out, and a prune runs.
  const std::string third = release("3", content(7000, '3'));
  // Release 1 was replaced when release 2 came out, 48 hours ago, which is past the grace of 24.
  // Release 2 was replaced by release 3 one hour ago, so its blob must stay although only one
  // release is kept.
  backdateHistory({72h, 48h, 1h});
  ageEveryBlob(72h);
  auto pruned = tool::prune(pruneOptions(1, 24h));
  ASSERT_TRUE(pruned.has_value()) << pruned.error().message();
  EXPECT_EQ(pruned->removed, std::vector<std::string>{"game/blobs/" + first});
  EXPECT_TRUE(stored(second)) << "replaced an hour ago: within the grace period";

  auto applied = updater.Apply({}, *manifest, plan, [](const Progress&) {});
  ASSERT_TRUE(applied.has_value()) << applied.error().message();
  EXPECT_EQ(dir.read("installed/data/level.bin"), content(6000, '2'));

  // Without the grace period the same player would have lost its blob.
  auto strict = tool::prune(pruneOptions(1, 0s));
  ASSERT_TRUE(strict.has_value());
  // With a grace of zero the hour since its replacement no longer protects release 2, and its blob
  // goes.
  EXPECT_EQ(strict->removed, std::vector<std::string>{"game/blobs/" + second});
  EXPECT_TRUE(stored(third));
}

TEST_F(PruneTest, AManifestFromBeforeTheHistoryIsKeptThroughTheGracePeriod) {
  // A manifest put in place by other means: nothing recorded what it replaced.
  const std::string handMade = release("1", content(300, 'h'));
  // Removes the only history entry, which leaves a live manifest that nothing has recorded.
  ASSERT_TRUE(os::removeFile(tool::readHistory(site())->front().path));
  ageEveryBlob(72h);
  // The manifest went live two hours ago, so whatever it replaced, unknown here, would still be
  // within the 24 hours. Prune therefore keeps everything and says why.
  age(tool::manifestFile(site(), ""), 2h);
  auto unknown = tool::prune(pruneOptions(1, 24h));
  ASSERT_TRUE(unknown.has_value()) << unknown.error().message();
  EXPECT_NE(unknown->keptEverythingBecause.find("the default release has no history"),
            std::string::npos)
      << unknown->keptEverythingBecause;

  // The first publish over it records it, so the next prune knows what was replaced.
  const std::string next = release("2", content(400, 'n'));
  ASSERT_EQ(tool::readHistory(site())->size(), 2u);
  // The second release wrote a blob just now; ageing them all again leaves the time of replacement
  // as the only reason to keep the first one.
  ageEveryBlob(72h);
  auto pruned = tool::prune(pruneOptions(1, 24h));
  ASSERT_TRUE(pruned.has_value()) << pruned.error().message();
  EXPECT_EQ(pruned->keptEverythingBecause, "");
  EXPECT_TRUE(pruned->removed.empty()) << testing::PrintToString(pruned->removed);
  EXPECT_TRUE(stored(handMade)) << "replaced just now: within the grace period";

  auto later = pruneOptions(1, 24h);
  later.now = now() + 48h;
  auto expired = tool::prune(later);
  ASSERT_TRUE(expired.has_value());
  EXPECT_EQ(expired->removed, std::vector<std::string>{"game/blobs/" + handMade});
  EXPECT_TRUE(stored(next));
}

TEST_F(PruneTest, RefusesWhenItCannotKnowWhatIsUsed) {
  // Old blobs and a grace of zero leave nothing but the refusals to protect this blob.
  const std::string only = release("1", content(100, 'x'));
  ageEveryBlob(72h);
  auto options = pruneOptions(1, 0s);

  // A manifest that cannot be read may name any blob, so prune has to stop altogether and not just
  // skip that channel.
  dir.write("site/api/v1/game/manifest.broken", "{\"files\": 7}");
  auto broken = tool::prune(options);
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().message().find("manifest.broken\" does not decode"), std::string::npos)
      << broken.error().message();
  // Taken away so that the next refusal can only come from the lock.
  ASSERT_TRUE(os::removeFile(tool::manifestFile(site(), "broken")));

  {
    // Held only to the end of this block, so that the refusal of a `keep` of 0 below is not caused
    // by the lock.
    auto held = tool::SiteLock::take(site());
    ASSERT_TRUE(held.has_value());
    auto busy = tool::prune(options);
    ASSERT_FALSE(busy.has_value());
    EXPECT_NE(busy.error().message().find("another publish or prune"), std::string::npos);
  }
  options.keep = 0;
  EXPECT_FALSE(tool::prune(options).has_value());
  EXPECT_TRUE(stored(only));
}

TEST_F(PruneTest, CommandSaysWhatItRemovesAndHowManyBytes) {
  const std::string first = release("1", content(1234, '1'));
  release("2", content(10, '2'));
  ageEveryBlob(72h);
  const ToolRun dry = runTool({"prune", site(), "--keep", "1", "--grace", "0", "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  // Only release 1's level goes. The two blobs kept are the game, which both releases share, and
  // release 2's level.
  EXPECT_EQ(dry.out, "would remove game/blobs/" + first +
                         "\nwould remove 1 file, 1234 bytes; kept 2 blobs\n");
  EXPECT_TRUE(stored(first));
  const ToolRun run = runTool({"prune", site(), "--keep", "1", "--grace", "0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(stored(first));
  // Bad arguments give exit code 2, where a prune that ran gives 0.
  EXPECT_EQ(runTool({"prune", site(), "--keep", "0"}).exitCode, 2);
}

}  // namespace
}  // namespace morvane::test
