// Apply putting a changed big file together from what the disk already holds (the old
// file, what an interrupted download left) and ranges of its blob, against a site on
// 127.0.0.1 that counts every body byte it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "release/chunk_index.hpp"
#include "release/download.hpp"
#include "release/hash.hpp"
#include "release/part_file.hpp"
#include "release/updater.hpp"
#include "tests/support/content.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/index_of_bytes.hpp"
#include "tests/support/ranged_blob.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/validated.hpp"

namespace morvane {
namespace {

using test::content;
using test::RangeFault;
namespace respond = test::respond;

constexpr size_t mib = size_t{1} << 20;
constexpr int64_t maxChunk = defaultChunkParams.max;

ChunkIndex indexOf(const std::string& bytes) {
  auto index = test::indexOfBytes(bytes);
  EXPECT_TRUE(index);
  return *index;
}

// The bytes of `wanted`'s chunks that no chunk of the seeds has: what a client that copies
// every chunk it holds must still download.
int64_t missingBytes(const std::string& wanted, const std::vector<std::string>& seeds) {
  std::set<Sha256Digest> held;
  for (const auto& seed : seeds) {
    if (seed.empty()) continue;
    for (const auto& chunk : indexOf(seed).chunks) held.insert(chunk.digest);
  }
  int64_t missing = 0;
  for (const auto& chunk : indexOf(wanted).chunks) {
    if (!held.contains(chunk.digest)) missing += chunk.length;
  }
  return missing;
}

// How many runs of adjacent chunks of `wanted` the seed lacks: the ranges a client asks.
size_t missingRuns(const std::string& wanted, const std::string& seed) {
  std::set<Sha256Digest> held;
  for (const auto& chunk : indexOf(seed).chunks) held.insert(chunk.digest);
  size_t runs = 0;
  bool inRun = false;
  for (const auto& chunk : indexOf(wanted).chunks) {
    const bool missing = !held.contains(chunk.digest);
    if (missing && !inRun) ++runs;
    inRun = missing;
  }
  return runs;
}

// `old` with one byte changed at `edits` places spread evenly over it.
std::string scatteredEdits(std::string old, size_t edits) {
  for (size_t k = 0; k < edits; ++k) old[(2 * k + 1) * old.size() / (2 * edits)] ^= 0x5a;
  return old;
}

// A release of the one file.
Manifest releaseOf(const File& file) {
  return Manifest{.Version = "2",
                  .PublishedAt = {},
                  .Executable = file.Path,
                  .Files = {file},
                  .Launcher = std::nullopt};
}

class LastProgress {
 public:
  ProgressFunc func() {
    return [this](const Progress& p) {
      std::lock_guard lock(mutex_);
      last_ = p;
      maxDone_ = std::max(maxDone_, p.Done);
    };
  }
  Progress last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  int64_t maxDone() const {
    std::lock_guard lock(mutex_);
    return maxDone_;
  }

 private:
  mutable std::mutex mutex_;
  Progress last_;
  int64_t maxDone_ = 0;
};

class RangedApplyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustSharedCa(); }

  RangedApplyTest() : dir(root.file("game")) { EXPECT_TRUE(os::makeDirs(dir)); }

  // Serves `bytes` as the blob of the release file `path`, with its index.
  File publish(const std::string& path, const std::string& bytes,
               RangeFault fault = RangeFault::none) {
    const File file{
        .Path = path, .Size = static_cast<int64_t>(bytes.size()), .SHA256 = sha256Hex(bytes)};
    sentBytes = std::make_shared<std::atomic<int64_t>>(0);
    site.on(blobRoute(file), test::rangedBlob(bytes, sentBytes, fault));
    site.on(indexRoute(file), respond::ok(encodeChunkIndex(indexOf(bytes))));
    return file;
  }
  static std::string blobRoute(const File& file) { return "/game/blobs/" + file.SHA256; }
  static std::string indexRoute(const File& file) { return "/game/index/" + file.SHA256; }

  Status apply(const File& file, LastProgress& progress) const {
    const Updater updater{.Site = site.url(), .Dir = dir, .Channel = "", .Client = nullptr};
    const Manifest manifest = releaseOf(file);
    return updater.Apply({}, test::validated(manifest), {file}, progress.func());
  }

  // Installs the published `file` over `old` at its path: the blob requests it cost.
  std::vector<test::Request> installOver(const File& file, const std::string& old,
                                         LastProgress& progress) {
    EXPECT_TRUE(os::removeAll(dir));
    root.write("game/" + file.Path, old);
    const size_t before = site.requestCount(blobRoute(file));
    const Status applied = apply(file, progress);
    EXPECT_TRUE(applied) << applied.error().message();
    auto requests = site.requests(blobRoute(file));
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    return requests;
  }

  std::string downloadDir() const { return dir + "/" + std::string(downloadDirName); }
  int64_t sent() const { return sentBytes->load(); }

  test::TempDir root;
  std::string dir;
  test::HttpsServer site;
  test::SentBytes sentBytes = std::make_shared<std::atomic<int64_t>>(0);
};

TEST_F(RangedApplyTest, CopiesWhatTheDiskHoldsAndDownloadsOnlyTheMissingChunks) {
  const std::string old = content(3 * mib, 'o');
  std::string oneChanged = old;
  for (size_t i = 0; i < 100; ++i) oneChanged[3 * mib / 2 + i] ^= 0x5a;
  const std::string inserted = old.substr(0, 1000) + content(300, 'i') + old.substr(1000);
  std::string twoEdits = old;
  twoEdits[mib / 2] ^= 1;
  twoEdits[5 * mib / 2] ^= 1;

  struct Case {
    const char* name;
    std::string seed;  // the old file at the path; empty: none
    std::string part;  // what an interrupted run of another process left; empty: none
    std::string wanted;
    int64_t atMost;  // a bound on the bytes sent, beside the exact missing chunks
  };
  const std::vector<Case> cases{
      {"nothing shared", content(3 * mib, 'x'), "", content(3 * mib, 'n'), 3 * mib},
      {"one chunk changed", old, "", oneChanged, 2 * maxChunk},
      {"bytes inserted near the start", old, "", inserted, 2 * maxChunk},
      {"two edits far apart", old, "", twoEdits, 4 * maxChunk},
      {"truncated", old, "", old.substr(0, 2 * mib + 12345), maxChunk},
      {"grown", old, "", old + content(mib / 2, 'g'), mib / 2 + maxChunk},
      {"the part of an interrupted run", "", oneChanged.substr(0, 2 * mib - 777), oneChanged,
       mib + maxChunk},
      {"an old file and an interrupted run's part", old, oneChanged.substr(0, 2 * mib), oneChanged,
       2 * maxChunk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const File file = publish("data/archive.pak", c.wanted);
    ASSERT_TRUE(os::removeAll(dir));
    if (!c.seed.empty()) root.write("game/data/archive.pak", c.seed);
    if (!c.part.empty()) root.write("game/.download/" + file.SHA256 + ".4242.part", c.part);
    const size_t before = site.requestCount(blobRoute(file));

    LastProgress progress;
    const Status applied = apply(file, progress);
    ASSERT_TRUE(applied) << applied.error().message();

    EXPECT_EQ(root.read("game/data/archive.pak"), c.wanted);
    const int64_t missing = missingBytes(c.wanted, {c.seed, c.part});
    // Several ranges in one answer come as parts, each with a head of its own.
    const int64_t heads =
        c.seed.empty() ? 0 : 200 * static_cast<int64_t>(missingRuns(c.wanted, c.seed));
    EXPECT_GE(sent(), missing) << "the chunks no seed holds";
    EXPECT_LE(sent(), missing + heads) << "and nothing else but the parts' heads";
    EXPECT_LE(sent(), c.atMost + heads);
    EXPECT_EQ(
        progress.last(),
        (Progress{
            .Done = file.Size, .Total = file.Size, .Files = 1, .Reused = file.Size - missing}));
    EXPECT_LE(progress.maxDone(), file.Size);
    EXPECT_FALSE(os::statFile(downloadDir())) << "nothing stays behind after a success";
    std::printf("[ figures  ] %-42s size %8lld  sent %8lld  requests %zu\n", c.name,
                static_cast<long long>(file.Size), static_cast<long long>(sent()),
                site.requestCount(blobRoute(file)) - before);
  }
}

// Whatever the site does with ranges and indexes, what ends in the game folder is the blob
// the manifest names, or nothing new at all.
TEST_F(RangedApplyTest, ASiteThatMisbehavesCostsBytesNeverCorrectness) {
  const std::string old = content(2 * mib, 'o');
  std::string wanted = old;
  for (size_t i = 0; i < 64; ++i) wanted[mib + i] ^= 0x33;
  // Another blob that shares its first half with the old file, so that its index sends the
  // launcher for ranges (with nothing in common it would download the blob whole at once).
  const std::string other = old.substr(0, mib) + content(mib, 'z');

  struct Case {
    const char* name;
    RangeFault fault;
    // What the index route answers; empty: the blob's true index.
    std::function<test::Handler(const File&)> index;
    size_t blobRequests;    // the ranged attempt and what followed it
    bool secondAskedWhole;  // the request after a failed ranged one carried no Range
  };
  const std::vector<Case> cases{
      {"a site that ignores ranges", RangeFault::ignored, nullptr, 1, false},
      {"a site that answers another range", RangeFault::shifted, nullptr, 2, true},
      {"a chunk whose bytes are wrong", RangeFault::wrongBytes, nullptr, 2, true},
      {"a site that refuses ranges", RangeFault::refused, nullptr, 2, true},
      {"no index", RangeFault::none,
       [](const File&) { return respond::status(404, "Not Found", "none"); }, 1, false},
      {"an index that does not decode", RangeFault::none,
       [](const File&) { return respond::ok(std::string(24 + 36, '\x7f')); }, 1, false},
      {"an index longer than any of its blob's size", RangeFault::none,
       [](const File& f) {
         return respond::ok(std::string(static_cast<size_t>(chunkIndexMaxBytes(f.Size)) + 1, 'M'));
       },
       1, false},
      {"the index of another blob of the same size", RangeFault::none,
       [&](const File&) { return respond::ok(encodeChunkIndex(indexOf(other))); }, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const File file = publish("data/archive.pak", wanted, c.fault);
    if (c.index) site.on(indexRoute(file), c.index(file));
    const size_t before = site.requestCount(blobRoute(file));
    ASSERT_TRUE(os::removeAll(dir));
    root.write("game/data/archive.pak", old);

    LastProgress progress;
    const Status applied = apply(file, progress);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(root.read("game/data/archive.pak"), wanted);
    EXPECT_EQ(progress.last().Done, file.Size);
    auto requests = site.requests(blobRoute(file));
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(requests.size(), c.blobRequests);
    if (c.secondAskedWhole) {
      EXPECT_EQ(requests[1].header("Range"), "");
    }
    std::printf("[ figures  ] %-46s size %8lld  sent %8lld  requests %zu\n", c.name,
                static_cast<long long>(file.Size), static_cast<long long>(sent()), requests.size());
  }
}

// Edits all over a file: their ranges go many to a request, so the requests stay a handful
// however many edits there are, and the site sends the missing chunks and the parts' heads.
TEST_F(RangedApplyTest, ScatteredEditsCostAHandfulOfRequests) {
  const std::string old = content(32 * mib, 'o');
  struct Case {
    size_t edits;
    size_t requestsAtMost;  // 64 ranges a request
  };
  for (const Case c : {Case{30, 1}, Case{100, 2}, Case{150, 3}}) {
    SCOPED_TRACE(std::to_string(c.edits) + " edits");
    const std::string wanted = scatteredEdits(old, c.edits);
    const File file = publish("data/archive.pak", wanted);
    LastProgress progress;
    const size_t requests = installOver(file, old, progress).size();
    EXPECT_EQ(root.read("game/data/archive.pak"), wanted);
    const size_t runs = missingRuns(wanted, old);
    EXPECT_GT(runs, c.edits / 2) << "the edits fall in chunks apart";
    EXPECT_LE(requests, c.requestsAtMost);
    const int64_t missing = missingBytes(wanted, {old});
    EXPECT_GE(sent(), missing);
    EXPECT_LE(sent(), missing + static_cast<int64_t>(runs) * 200) << "a part's head each";
    EXPECT_EQ(progress.last().Reused, file.Size - missing);
    std::printf("[ figures  ] %3zu edits: %3zu ranges in %zu requests, sent %lld of %lld\n",
                c.edits, runs, requests, static_cast<long long>(sent()),
                static_cast<long long>(file.Size));
  }
}

// A site that does not answer several ranges as asked: one that sends one part or the whole
// blob for them costs single ranges from then on; one whose parts are out of order or not
// the ranges asked, or whose bytes are wrong, fails the attempt, and the next downloads the
// whole blob. The file installed is the blob every time.
TEST_F(RangedApplyTest, SeveralRangesAnsweredOtherwiseCostRequestsNeverCorrectness) {
  const std::string old = content(8 * mib, 'o');
  const std::string wanted = scatteredEdits(old, 12);
  const size_t runs = missingRuns(wanted, old);
  ASSERT_GE(runs, 3u);
  struct Case {
    const char* name;
    RangeFault fault;
    bool singlesAfter;  // single ranges follow the first request; else one whole download
  };
  const Case cases[] = {
      {"one part for all", RangeFault::onePart, true},
      {"the whole blob for several, a part for one", RangeFault::singleOnly, true},
      {"the whole blob for every request", RangeFault::ignored, false},
      {"parts out of order", RangeFault::reordered, false},
      {"a part of another range", RangeFault::shifted, false},
      {"a part whose bytes are wrong", RangeFault::wrongBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const File file = publish("data/archive.pak", wanted, c.fault);
    LastProgress progress;
    const auto requests = installOver(file, old, progress);
    EXPECT_EQ(root.read("game/data/archive.pak"), wanted);
    EXPECT_EQ(progress.last().Done, file.Size);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[0].header("Range").find(','), std::string::npos) << "several at first";
    if (c.singlesAfter) {
      EXPECT_EQ(requests.size(), 1 + runs);
      for (size_t i = 1; i < requests.size(); ++i) {
        const std::string range = requests[i].header("Range");
        EXPECT_TRUE(range.starts_with("bytes=") && range.find(',') == std::string::npos) << range;
      }
    } else {
      // The whole blob: asked without a range, or a range that the site answered whole.
      EXPECT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].header("Range").find(','), std::string::npos);
    }
    std::printf("[ figures  ] %-44s requests %zu\n", c.name, requests.size());
  }
}

// A range whose bytes are not the index's is never written: the attempt ends with what was
// checked before it, a start of the blob that the next attempt can go on from.
TEST_F(RangedApplyTest, WrongBytesInARangeNeverReachTheTemporaryFile) {
  const std::string old = content(2 * mib, 'o');
  std::string wanted = old;
  wanted[mib] ^= 1;
  const File file = publish("data/archive.pak", wanted, RangeFault::wrongBytes);
  root.write("game/data/archive.pak", old);
  const std::string downloads = downloadDir();
  ASSERT_TRUE(os::makeDirs(downloads));

  std::atomic<int64_t> counter{0};
  const Updater updater{.Site = site.url(), .Dir = dir, .Channel = "", .Client = nullptr};
  const auto [counted, status] =
      fetch(updater, {}, file, test::checkedDigest(file), counter, downloads);
  ASSERT_FALSE(status);
  EXPECT_TRUE(is(status.error(), errc::corrupt_file)) << status.error().message();
  const auto kept = os::readFile(downloads + "/" + partFileName(file.SHA256));
  ASSERT_TRUE(kept) << "the temporary file stays for the next attempt";
  const std::string& part = *kept;
  EXPECT_EQ(static_cast<int64_t>(part.size()), counted);
  EXPECT_EQ(counter.load(), counted);
  EXPECT_GT(part.size(), 0u) << "the chunks before the changed one were copied";
  EXPECT_LE(part.size(), mib);
  EXPECT_TRUE(wanted.starts_with(part)) << "only checked chunks, in their places";
  EXPECT_EQ(root.read("game/data/archive.pak"), old);
}

// A site that never gets the bytes right fails the apply as any broken download does, and
// the blob's old file stays as it was.
TEST_F(RangedApplyTest, WrongBytesOnEveryAttemptFailTheApplyAndKeepTheOldFile) {
  const std::string old = content(2 * mib, 'o');
  std::string wanted = old;
  wanted[mib] ^= 1;
  const File file = publish("data/archive.pak", wanted, RangeFault::wrongBytes);
  // The whole blob is wrong too: the site corrupts every answer.
  std::string corrupt = wanted;
  corrupt[mib / 2] ^= 1;
  site.on(blobRoute(file),
          respond::sequence(
              {test::rangedBlob(wanted, sentBytes, RangeFault::wrongBytes), respond::ok(corrupt)}));
  root.write("game/data/archive.pak", old);

  LastProgress progress;
  const Status applied = apply(file, progress);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(is(applied.error(), errc::download_failed));
  EXPECT_TRUE(is(applied.error(), errc::corrupt_file)) << applied.error().message();
  EXPECT_EQ(site.requestCount(blobRoute(file)), 3u);
  EXPECT_EQ(root.read("game/data/archive.pak"), old);
}

// A transfer cut off mid-way: the next attempt, and the next run, go on from the bytes the
// cut one wrote instead of starting again.
TEST_F(RangedApplyTest, ACutDownloadGoesOnFromWhereItStopped) {
  const std::string wanted = content(3 * mib, 'w');
  const size_t cut = 2 * mib;
  struct Case {
    const char* name;
    bool failedRunFirst;  // a whole earlier run failed; else an attempt of the same run
  };
  for (const Case c : {Case{"the next attempt", false}, Case{"the next run", true}}) {
    SCOPED_TRACE(c.name);
    const File file = publish("data/archive.pak", wanted);
    ASSERT_TRUE(os::removeAll(dir));
    const test::Handler good = test::rangedBlob(wanted, sentBytes);
    // A clean close short of the announced length: every byte sent before it arrives.
    const test::Handler cutOff = respond::declaredLength(file.Size, wanted.substr(0, cut));
    LastProgress progress;
    if (c.failedRunFirst) {
      site.on(blobRoute(file), cutOff);
      const Status failed = apply(file, progress);
      ASSERT_FALSE(failed);
      EXPECT_TRUE(os::statFile(downloadDir())) << "what was downloaded stays for the next run";
      EXPECT_FALSE(root.exists("game/data/archive.pak"));
      site.on(blobRoute(file), good);
    } else {
      site.on(blobRoute(file), respond::sequence({cutOff, good}));
    }
    const Status applied = apply(file, progress);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(root.read("game/data/archive.pak"), wanted);
    const auto last = site.requests(blobRoute(file)).back();
    EXPECT_NE(last.header("Range"), "") << "the rest was asked for as a range";
    // The cut may fall inside a chunk, and the chunk that held it is fetched again.
    EXPECT_LE(sent(), static_cast<int64_t>(wanted.size() - cut) + maxChunk);
    EXPECT_GE(progress.last().Reused, static_cast<int64_t>(cut) - maxChunk);
    std::printf("[ figures  ] resumed in %-34s size %8lld  sent %8lld\n", c.name,
                static_cast<long long>(file.Size), static_cast<long long>(sent()));
  }
}

// What earlier runs left stays only where it can serve: one part, the furthest, of each
// planned file big enough to have an index; everything else goes before the apply starts.
TEST_F(RangedApplyTest, LeftoverPartsKeepOnlyTheFurthestOfEachResumableFile) {
  const std::string big = content(2 * mib, 'b');
  const File bigFile = publish("big.pak", big);
  const File small{.Path = "small.bin", .Size = 10, .SHA256 = site.serveBlob("0123456789")};
  const std::string dropped = std::string(64, 'd');
  const std::string furthest = ".download/" + bigFile.SHA256 + ".4242.part";
  const std::vector<std::string> gone{
      ".download/" + bigFile.SHA256 + ".17.part",
      ".download/" + bigFile.SHA256 + ".part",
      ".download/" + small.SHA256 + ".4242.part",
      ".download/" + dropped + ".4242.part",
  };
  root.write("game/" + furthest, big.substr(0, mib));
  for (const auto& name : gone) root.write("game/" + name, "short");

  const Updater updater{
      .Site = site.url(), .Dir = dir, .Channel = "", .Client = nullptr, .Workers = 1};
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "small.bin",
                          .Files = {small, bigFile},
                          .Launcher = std::nullopt};
  bool checked = false;
  ASSERT_TRUE(
      updater.Apply({}, test::validated(manifest), {small, bigFile}, [&](const Progress& p) {
        if (checked) return;
        checked = true;
        EXPECT_EQ(p.Done, 0);
        for (const auto& name : gone) EXPECT_FALSE(root.exists("game/" + name)) << name;
        EXPECT_TRUE(root.exists("game/" + furthest));
      }));
  EXPECT_TRUE(checked);
  EXPECT_EQ(root.read("game/big.pak"), big);
  EXPECT_LE(sent(), static_cast<int64_t>(mib) + maxChunk) << "the kept part was a seed";
}

// What earlier runs left must never be what keeps an update off the disk, and a disk that
// fills up during an apply is given back whole. Runs on tmpfs folders in a child process.
TEST_F(RangedApplyTest, WhatEarlierRunsLeftNeverTakesTheRoomAnUpdateNeeds) {
  const std::string wanted = content(2 * mib + 12345, 'w');
  const File file = publish("data/archive.pak", wanted);
  struct Case {
    const char* what;
    const char* options;
    size_t partBytes;  // an earlier run's part of the file
    bool noInodeLeft;  // the disk can hold no new file
    bool installs;
  };
  const std::vector<Case> cases{
      {"a part that leaves too little room beside it", "size=3m", 2 * mib, false, true},
      {"a disk that fills up during the apply", "size=16m,nr_inodes=64", mib, true, false},
  };
  const std::string small = root.file("small");
  const auto child = test::inChild([&]() -> int {
    if (!test::enterPrivateMounts()) return 77;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const int fault = static_cast<int>(i + 1) * 10;
      const std::string mountPoint = small + std::to_string(i);
      if (!test::mountTmpfs(mountPoint, c.options)) return 77;
      const Updater onSmall{.Site = site.url(), .Dir = mountPoint + "/game", .Client = nullptr};
      const std::string downloads = onSmall.localPath(downloadDirName);
      if (!os::makeDirs(downloads) || !os::writeFile(downloads + "/" + file.SHA256 + ".4242.part",
                                                     wanted.substr(0, c.partBytes), 0644)) {
        return fault + 1;
      }
      for (int n = 0; c.noInodeLeft; ++n) {
        if (!os::writeFile(mountPoint + "/filler" + std::to_string(n), "", 0644)) break;
      }
      const Manifest manifest = releaseOf(file);
      const auto result =
          onSmall.Apply({}, test::validated(manifest), {file}, [](const Progress&) {});
      std::fprintf(stderr, "%s: %s\n", c.what,
                   result ? "installed" : result.error().message().c_str());
      if (c.installs != result.has_value()) return fault + 2;
      if (!result && !is(result.error(), std::errc::no_space_on_device)) return fault + 3;
      if (os::lstatFile(downloads)) return fault + 4;  // nothing of the downloads stays
      const auto installed = os::readFile(onSmall.localPath(file.Path));
      if (c.installs && (!installed || *installed != wanted)) return fault + 5;
    }
    return 0;
  });
  if (child.exitCode == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(child.exitCode, 0) << child.err;
}

// The room the space check found holds one new file: an attempt that goes on from the one
// before it gives up that one's bytes when both would not fit.
TEST_F(RangedApplyTest, ARetryGivesUpTheEarlierAttemptsBytesWhenBothWouldNotFit) {
  const std::string wanted = content(2 * mib, 'r');
  const File file = publish("data/archive.pak", wanted);
  site.on(blobRoute(file),
          respond::sequence({respond::declaredLength(file.Size, wanted.substr(0, 3 * mib / 2)),
                             test::rangedBlob(wanted, sentBytes)}));
  const std::string small = root.file("small");
  const auto child = test::inChild([&]() -> int {
    if (!test::enterPrivateMounts()) return 77;
    if (!test::mountTmpfs(small, "size=3m")) return 77;
    const Updater onSmall{.Site = site.url(), .Dir = small + "/game", .Client = nullptr};
    const Manifest manifest = releaseOf(file);
    const auto result =
        onSmall.Apply({}, test::validated(manifest), {file}, [](const Progress&) {});
    std::fprintf(stderr, "%s\n", result ? "installed" : result.error().message().c_str());
    if (!result) return 1;
    const auto installed = os::readFile(onSmall.localPath(file.Path));
    return installed && *installed == wanted ? 0 : 2;
  });
  if (child.exitCode == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(child.exitCode, 0) << child.err;
  EXPECT_EQ(site.requestCount(blobRoute(file)), 2u) << "installed by the second attempt";
}

}  // namespace
}  // namespace morvane
