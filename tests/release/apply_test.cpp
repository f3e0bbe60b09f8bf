#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/narrow.hpp"
#include "os/os.hpp"
#include "release/download.hpp"
#include "release/hash.hpp"
#include "release/messages.hpp"
#include "release/part_file.hpp"
#include "release/release_path_set.hpp"
#include "release/updater.hpp"
#include "tests/support/content.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/validated.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::content;
using test::Handler;
using test::HttpsServer;
using test::Reply;
using test::Request;
namespace respond = test::respond;

// Routes are set and requests are counted under this one path, so two blobs with the same digest
// cannot be told apart on the server.
std::string blobPath(const std::string& sha) { return "/game/blobs/" + sha; }

// Every progress report with the task that made it.
class ProgressLog {
 public:
  // The thread id separates the reports made on the thread that called Apply from the periodic
  // ones made on another thread.
  struct Call {
    Progress value;
    std::thread::id task;
  };

  // The returned function holds a bare pointer to this log, so the log must outlive every report.
  // It takes the lock because reports can arrive from two threads.
  ProgressFunc func() {
    return [this](const Progress& p) {
      std::lock_guard lock(mutex_);
      calls_.push_back({p, std::this_thread::get_id()});
    };
  }
  // Returns a copy taken under the lock, so a test or a server handler can walk through it while
  // reports are still being added.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // With `same` true this gives the reports made by `task`, with false those made by any other
  // thread; the order of arrival is kept. It works on the copy from calls() and takes no lock
  // itself, since the mutex is not recursive.
  std::vector<Progress> fromTask(std::thread::id task, bool same) const {
    std::vector<Progress> values;
    for (const Call& call : calls()) {
      if ((call.task == task) == same) values.push_back(call.value);
    }
    return values;
  }

 private:
  // Mutable because calls() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// A meeting point for server handlers: each arrival waits until `expected` have arrived.
// A minute bounds the wait for a client that never sends them all; the test then fails
// on what the server saw.
class Rendezvous {
 public:
  // `expected` must be a number of requests the client can have open at once. If it is higher,
  // every handler sits out the full minute.
  explicit Rendezvous(int expected) : expected_(expected) {}

  // The count only grows, so a Rendezvous serves for one meeting. With `expected` 3 the first two
  // arrivals block, the third raises the count to 3 and wakes them, and the fourth and later ones
  // pass straight through. The result of the wait is ignored: after a timeout the handler goes on
  // and answers.
  void arriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, 60s, [this] { return arrived_ >= expected_; });
  }

  // Holds every request until `expected` have arrived, so that the server's peak of
  // parallel requests shows how many transfers the client really runs.
  Handler gate(Handler inner) {
    // The handler keeps a bare `this`, so the Rendezvous must stay alive until the last gated
    // request has passed. The wait comes before `inner` runs, so a held request has received no
    // part of its reply.
    return [this, inner = std::move(inner)](const Request& request, Reply& reply) {
      arriveAndWait();
      inner(request, reply);
    };
  }

 private:
  const int expected_;
  // Guards arrived_; waiting on the condition variable releases it, which is what lets the next
  // arrival in.
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
};

// Polls every 10 ms on the calling thread and tests the condition before the clock, so the
// condition is tried at least once even with a zero limit. The steady clock keeps a change of the
// system time from shortening or stretching the wait.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// 200 with the head and the first `n` bytes, then, once the client has counted them in
// `seen`, a TCP reset in the middle of the body. `seen` must outlive the exchange.
Handler resetMidBody(std::string body, size_t n, const std::atomic<int64_t>& seen) {
  // The wait before the reset is essential: a reset can throw away bytes that arrived but were not
  // yet read, and the client's count would then vary from run to run. The head announces the whole
  // size, so the client knows that the body was cut off.
  return [body = std::move(body), n, &seen](const Request&, Reply& reply) {
    reply.head(200, "OK", static_cast<int64_t>(body.size()));
    reply.body(std::string_view(body).substr(0, n));
    eventually([&] { return seen.load() >= static_cast<int64_t>(n); }, 60s);
    reply.reset();
  };
}

// 200 with the first `n` bytes of the body, then silence until the client hangs up;
// `abandoned` is set once it did.
Handler stallUntilAbandoned(std::string body, size_t n,
                            std::shared_ptr<std::atomic<bool>> abandoned) {
  // The flag is shared, not referenced, because the handler may still be finishing when the test's
  // own variables are gone.
  return [body = std::move(body), n, abandoned](const Request&, Reply& reply) {
    reply.head(200, "OK", static_cast<int64_t>(body.size()));
    reply.body(std::string_view(body).substr(0, n));
    reply.hold();
    abandoned->store(true);
  };
}

class ApplyTest : public ::testing::Test {
 protected:
  // Runs once per test suite, before its first test. ApplyWorkersTest is a suite of its own and
  // inherits this, so it can run twice in one program.
  static void SetUpTestSuite() { test::trustSharedCa(); }

  // The game folder sits one level down, so that a path climbing out of it has a place.
  ApplyTest() : dir(root.file("game")) { EXPECT_TRUE(os::makeDirs(dir)); }

  Updater updater(int workers = 0) const {
    return Updater{
        .Site = site.url(), .Dir = dir, .Channel = "", .Client = nullptr, .Workers = workers};
  }
  // Serves `bytes` as a blob and describes it as the release file `path`.
  File publish(const std::string& path, const std::string& bytes) {
    return File{
        .Path = path, .Size = static_cast<int64_t>(bytes.size()), .SHA256 = site.serveBlob(bytes)};
  }
  std::string game(std::string_view path) const { return dir + "/" + std::string(path); }
  bool inGame(std::string_view path) const { return root.exists("game/" + std::string(path)); }
  std::string readGame(std::string_view path) const {
    return root.read("game/" + std::string(path));
  }
  std::string downloadDir() const { return game(downloadDirName); }

  // A previous install that recorded `paths`.
  void recordState(const std::vector<std::string>& paths) {
    // The recorded size and digest need not describe the file on the disk:
    // RemovesOnlyRecordedFilesTheReleaseDropped puts 3-byte files under such paths and still
    // expects the dropped ones to go.
    installed state{.Version = "old", .Files = {}};
    for (const auto& path : paths) {
      state.Files[path] = installedFile{.Size = 1, .SHA256 = std::string(64, 'a'), .ModTime = {}};
    }
    auto text = encodeState(state);
    // A failed ASSERT ends only this helper. The calling test is marked as failed but runs on.
    ASSERT_TRUE(text);
    ASSERT_TRUE(os::writeFile(game(stateFileName), *text, 0644));
  }

  test::TempDir root;
  std::string dir;
  HttpsServer site;
};

TEST_F(ApplyTest, InstallsThePlanReportsProgressAndRecordsTheRelease) {
  const std::string big = content(600'000, 'b');
  const File slowFile{
      .Path = "data/big.bin", .Size = static_cast<int64_t>(big.size()), .SHA256 = sha256Hex(big)};
  // The body's second half waits for two ticks of the progress task, so ticks certainly
  // fall inside the apply.
  ProgressLog log;
  const auto caller = std::this_thread::get_id();
  site.on(blobPath(slowFile.SHA256), [&](const Request&, Reply& reply) {
    reply.head(200, "OK", static_cast<int64_t>(big.size()));
    reply.body(std::string_view(big).substr(0, 300'000));
    eventually([&] { return log.fromTask(caller, false).size() >= 2; }, 60s);
    reply.body(std::string_view(big).substr(300'000));
  });
  const File small = publish("game.exe", content(5000, 's'));
  const File current{.Path = "readme.txt", .Size = 2, .SHA256 = sha256Hex("hi")};
  root.write("game/readme.txt", "hi");
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "game.exe",
                          .Files = {small, current, slowFile},
                          .Launcher = std::nullopt};
  const std::vector<File> plan{small, slowFile};
  const int64_t total = small.Size + slowFile.Size;

  std::atomic<bool> first{true}, firstBeforeAnything{false};
  std::atomic<pid_t> tickTask{0};
  const ProgressFunc report = [&, logged = log.func()](const Progress& p) {
    if (first.exchange(false)) {
      firstBeforeAnything = site.requests().empty() && !os::statFile(downloadDir());
    }
    if (std::this_thread::get_id() != caller) tickTask = ::gettid();
    logged(p);
  };
  ASSERT_TRUE(updater().Apply({}, test::validated(manifest), plan, report));
  const size_t reportsAtReturn = log.calls().size();
  EXPECT_TRUE(firstBeforeAnything) << "the first report comes before any request or folder";

  EXPECT_EQ(readGame("game.exe"), content(5000, 's'));
  EXPECT_EQ(readGame("data/big.bin"), big);
  EXPECT_FALSE(os::statFile(downloadDir())) << "the download folder is removed";
  const installed state = updater().readState();
  EXPECT_EQ(state.Version, "2");
  EXPECT_EQ(state.Files.size(), 3u);
  EXPECT_EQ(state.Files.at("data/big.bin").SHA256, slowFile.SHA256);

  const std::vector<Progress> own = log.fromTask(caller, true);
  ASSERT_EQ(own.size(), 2u) << "first and final reports on the calling task";
  EXPECT_EQ(own.front(), (Progress{.Done = 0, .Total = total, .Files = 2}));
  EXPECT_EQ(own.back(), (Progress{.Done = total, .Total = total, .Files = 2}));
  EXPECT_EQ(log.calls().back().value, own.back()) << "the final report comes last";
  const std::vector<Progress> ticks = log.fromTask(caller, false);
  EXPECT_GE(ticks.size(), 2u);
  int64_t previous = 0;
  for (const Progress& tick : ticks) {
    EXPECT_EQ(tick.Total, total);
    EXPECT_EQ(tick.Files, 2);
    EXPECT_GE(tick.Done, previous);
    EXPECT_LE(tick.Done, total);
    previous = tick.Done;
  }
  // Once the task that ticked has ended no tick can come; it ends with Apply, so that a
  // caller may let go of what its callback uses.
  ASSERT_NE(tickTask.load(), 0);
  EXPECT_TRUE(eventually(
      [&] { return !os::statFile("/proc/self/task/" + std::to_string(tickTask.load())); }, 60s))
      << "the progress task outlived Apply";
  EXPECT_EQ(log.calls().size(), reportsAtReturn) << "no tick after Apply returned";
}

TEST_F(ApplyTest, EmptyPlanStillRemovesDroppedFilesAndRecordsTheRelease) {
  recordState({"old.dat"});
  root.write("game/old.dat", "x");
  root.write("game/keep.dat", "k");
  const File keep{.Path = "keep.dat", .Size = 1, .SHA256 = sha256Hex("k")};
  const Manifest manifest{.Version = "3",
                          .PublishedAt = {},
                          .Executable = "keep.dat",
                          .Files = {keep},
                          .Launcher = std::nullopt};

  ProgressLog log;
  ASSERT_TRUE(updater().Apply({}, test::validated(manifest), {}, log.func()));

  std::vector<Progress> values;
  for (const auto& call : log.calls()) values.push_back(call.value);
  EXPECT_EQ(values, (std::vector<Progress>{{0, 0, 0}, {0, 0, 0}}));
  EXPECT_FALSE(inGame("old.dat"));
  EXPECT_TRUE(inGame("keep.dat"));
  EXPECT_FALSE(os::statFile(downloadDir()));
  EXPECT_EQ(updater().Version(), "3");
  EXPECT_TRUE(site.requests().empty());
}

struct WorkerCase {
  // Zero and negative counts are valid input, and both are expected to give four transfers.
  int workers;
  // Also the size of the Rendezvous, so it must match what the client really runs; otherwise the
  // gate waits out its minute.
  int expectedParallel;
};

class ApplyWorkersTest : public ApplyTest, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(ApplyWorkersTest, RunsAtMostWTransfersAndStartsThemInPlanOrder) {
  const auto [workers, parallel] = GetParam();
  auto meeting = std::make_shared<Rendezvous>(parallel);
  std::vector<File> plan;
  for (char i = 0; i < 8; ++i) {
    const std::string bytes = content(20'000, static_cast<char>('A' + i));
    const File file{.Path = "f" + std::to_string(i), .Size = 20'000, .SHA256 = sha256Hex(bytes)};
    site.on(blobPath(file.SHA256), meeting->gate(respond::ok(bytes)));
    plan.push_back(file);
  }
  const Manifest manifest{.Version = "1",
                          .PublishedAt = {},
                          .Executable = "f0",
                          .Files = plan,
                          .Launcher = std::nullopt};

  ProgressLog log;
  ASSERT_TRUE(updater(workers).Apply({}, test::validated(manifest), plan, log.func()));

  EXPECT_EQ(site.maxInFlight(), parallel);
  const std::vector<Request> received = site.requests();
  ASSERT_EQ(received.size(), plan.size());
  // The first W requests are the first W entries; no later entry could start before one
  // of them had finished, and none could finish before all W had arrived.
  std::set<std::string> firstReceived, firstPlanned;
  for (size_t i = 0; i < narrow<size_t>(parallel); ++i) {
    firstReceived.insert(received[i].path);
    firstPlanned.insert(blobPath(plan[i].SHA256));
  }
  EXPECT_EQ(firstReceived, firstPlanned);
  if (parallel == 1) {
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(received[i].path, blobPath(plan[i].SHA256)) << "request " << i;
    }
  }
  for (const File& file : plan) EXPECT_EQ(HashFile(game(file.Path))->SHA256, file.SHA256);
}

INSTANTIATE_TEST_SUITE_P(Workers, ApplyWorkersTest,
                         ::testing::Values(WorkerCase{0, 4}, WorkerCase{-2, 4}, WorkerCase{1, 1},
                                           WorkerCase{3, 3}),
                         [](const auto& row) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so -2 becomes "minus2".
                           const int w = row.param.workers;
                           return w < 0 ? "minus" + std::to_string(-w) : std::to_string(w);
                         });

TEST_F(ApplyTest, FirstPermanentFailureEndsTheApplyAndAbortsTheOtherTransfers) {
  recordState({"old.dat"});
  root.write("game/old.dat", "x");
  const std::string stateBefore = readGame(stateFileName);

  const File missing{.Path = "data/missing.pak", .Size = 10, .SHA256 = sha256Hex("absent")};
  const std::string big = content(200'000, 'z');
  const File stalled{
      .Path = "stalled.bin", .Size = static_cast<int64_t>(big.size()), .SHA256 = sha256Hex(big)};
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  site.on(blobPath(stalled.SHA256), stallUntilAbandoned(big, 50'000, abandoned));
  const File queued = publish("queued.bin", content(100, 'q'));
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "queued.bin",
                          .Files = {missing, stalled, queued},
                          .Launcher = std::nullopt};

  ProgressLog log;
  const auto caller = std::this_thread::get_id();
  const auto result =
      updater(2).Apply({}, test::validated(manifest), {missing, stalled, queued}, log.func());

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            release_messages::downloadFailed("data/missing.pak",
                                             release_messages::siteAnswered("404 Not Found").text)
                .text);
  EXPECT_TRUE(is(result.error(), errc::download_failed));
  EXPECT_TRUE(is(result.error(), ReleaseMessage::downloadFailed));
  EXPECT_TRUE(is(result.error(), ReleaseMessage::siteAnswered));
  EXPECT_TRUE(is(result.error(), errc::bad_status));

  const std::vector<Request> attempts = site.requests(blobPath(missing.SHA256));
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_GE(attempts[1].at - attempts[0].at, 450ms);
  EXPECT_GE(attempts[2].at - attempts[1].at, 950ms);

  EXPECT_TRUE(eventually([&] { return abandoned->load(); }, 10s))
      << "the stalled transfer was aborted, long before the client's own stall limit";
  EXPECT_EQ(site.requestCount(blobPath(stalled.SHA256)), 1u) << "no retry after the abort";
  EXPECT_EQ(site.requestCount(blobPath(queued.SHA256)), 0u) << "nothing starts after it";

  EXPECT_EQ(log.fromTask(caller, true).size(), 1u) << "no final report";
  EXPECT_EQ(readGame(stateFileName), stateBefore);
  EXPECT_TRUE(inGame("old.dat")) << "nothing is removed when the apply fails";
  EXPECT_FALSE(os::statFile(downloadDir())) << "no temporary bytes are left on the disk";
}

TEST_F(ApplyTest, CallersCancellationIsReturnedAndNeverLooksLikeSuccess) {
  recordState({"old.dat"});
  root.write("game/old.dat", "x");
  const std::string stateBefore = readGame(stateFileName);
  const std::string big = content(100'000, 'c');
  const File stalled{
      .Path = "a.bin", .Size = static_cast<int64_t>(big.size()), .SHA256 = sha256Hex(big)};
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  site.on(blobPath(stalled.SHA256), stallUntilAbandoned(big, 1000, abandoned));
  const File later = publish("b.bin", content(100, 'l'));
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "b.bin",
                          .Files = {stalled, later},
                          .Launcher = std::nullopt};

  std::stop_source caller;
  std::jthread canceller([&] {
    eventually([&] { return site.requestCount(blobPath(stalled.SHA256)) > 0; }, 10s);
    caller.request_stop();
  });
  ProgressLog log;
  const auto result =
      updater(1).Apply(caller.get_token(), test::validated(manifest), {stalled, later}, log.func());

  ASSERT_FALSE(result);
  EXPECT_TRUE(is(result.error(), errc::canceled)) << result.error().message();
  EXPECT_EQ(site.requestCount(blobPath(later.SHA256)), 0u);
  EXPECT_EQ(log.fromTask(std::this_thread::get_id(), true).size(), 1u) << "no final report";
  EXPECT_EQ(readGame(stateFileName), stateBefore);
  EXPECT_TRUE(inGame("old.dat"));
}

// A stop asked for before the call: neither a whole apply nor one file's download makes a
// request or changes the game folder, and the caller gets the cancellation itself.
TEST_F(ApplyTest, AStopRequestedBeforehandMakesNoRequestAndChangesNothing) {
  const File file = publish("a.bin", "a");
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "a.bin",
                          .Files = {file},
                          .Launcher = std::nullopt};
  std::stop_source caller;
  caller.request_stop();
  ProgressLog log;
  std::atomic<int64_t> counter{0};
  const struct {
    const char* call;
    std::function<Status()> run;
  } cases[] = {
      {"Apply",
       [&] {
         return updater().Apply(caller.get_token(), test::validated(manifest), {file}, log.func());
       }},
      {"download",
       [&] {
         return download(updater(), caller.get_token(), file, test::checkedDigest(file), counter,
                         downloadDir());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const Status result = c.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), make_error_code(errc::canceled)) << "unwrapped";
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(inGame(stateFileName));
    EXPECT_FALSE(inGame("a.bin"));
  }
}

TEST_F(ApplyTest, EntriesSharingADigestAreBothInstalledWithoutRetrying) {
  const std::string bytes = content(300'000, 'd');
  const std::string sha = sha256Hex(bytes);
  // Both transfers are half-way through their bodies at once: both temporary files are
  // open before either is moved into place.
  auto halfway = std::make_shared<Rendezvous>(2);
  // Whichever transfer sees both files first lets both go on: the other may look only
  // after the first one finished and its file was moved away.
  auto bothOpen = std::make_shared<std::atomic<bool>>(false);
  const std::string downloads = downloadDir();
  site.on(blobPath(sha), [bytes, halfway, bothOpen, downloads](const Request&, Reply& reply) {
    reply.head(200, "OK", static_cast<int64_t>(bytes.size()));
    reply.body(std::string_view(bytes).substr(0, 150'000));
    halfway->arriveAndWait();
    eventually(
        [&] {
          auto names = os::listDir(downloads);
          if (names && names->size() >= 2) bothOpen->store(true);
          return bothOpen->load();
        },
        60s);
    reply.body(std::string_view(bytes).substr(150'000));
  });
  const File one{.Path = "a/copy.bin", .Size = 300'000, .SHA256 = sha};
  const File two{.Path = "b/copy.bin", .Size = 300'000, .SHA256 = sha};
  const Manifest manifest{.Version = "1",
                          .PublishedAt = {},
                          .Executable = "a/copy.bin",
                          .Files = {one, two},
                          .Launcher = std::nullopt};

  ProgressLog log;
  ASSERT_TRUE(updater(2).Apply({}, test::validated(manifest), {one, two}, log.func()));

  EXPECT_TRUE(bothOpen->load()) << "both temporary files were open at once";
  EXPECT_EQ(site.requestCount(blobPath(sha)), 2u) << "each entry fetched once, no retry";
  EXPECT_EQ(site.maxInFlight(), 2);
  EXPECT_EQ(readGame("a/copy.bin"), bytes);
  EXPECT_EQ(readGame("b/copy.bin"), bytes);
}

TEST_F(ApplyTest, RemovesOnlyRecordedFilesTheReleaseDropped) {
  recordState({"kept.dat", "dropped.dat", "sub/dropped.dat", "../outside.dat", "Case.dat"});
  for (const char* path :
       {"kept.dat", "dropped.dat", "sub/dropped.dat", "unrecorded.dat", "Case.dat", "case.dat"}) {
    root.write(std::string("game/") + path, "old");
  }
  root.write("outside.dat", "not ours");
  const File kept{.Path = "kept.dat", .Size = 3, .SHA256 = sha256Hex("old")};
  const File lower{.Path = "case.dat", .Size = 3, .SHA256 = sha256Hex("old")};
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "kept.dat",
                          .Files = {kept, lower},
                          .Launcher = std::nullopt};

  ProgressLog log;
  ASSERT_TRUE(updater().Apply({}, test::validated(manifest), {}, log.func()));

  EXPECT_TRUE(inGame("kept.dat"));
  EXPECT_FALSE(inGame("dropped.dat"));
  EXPECT_FALSE(inGame("sub/dropped.dat"));
  EXPECT_TRUE(inGame("sub")) << "folders left empty stay";
  EXPECT_TRUE(root.exists("outside.dat")) << "a recorded path ValidPath refuses is left alone";
  EXPECT_TRUE(inGame("unrecorded.dat")) << "files no state recorded are never touched";
  // Linux names are case-sensitive: the old spelling is a file of its own.
  EXPECT_FALSE(inGame("Case.dat"));
  EXPECT_TRUE(inGame("case.dat"));
}

// "<kind>NN.dat": two digits keep the record's order, and so the order of its lines, numeric.
std::string numbered(const char* kind, int n) {
  return kind + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".dat";
}

// A dropped file that cannot be removed stays; the apply still succeeds, and the file is
// told to the updater's log by name, one line each, up to the log's limit and a count.
TEST_F(ApplyTest, DroppedFilesThatCannotBeRemovedAreToldToTheLog) {
  struct Case {
    const char* what;
    int stuck;      // recorded files that are folders with a file in them on disk
    int removable;  // recorded files that go
    int missing;    // recorded files no longer on disk
    size_t lines;   // lines told, the count of the rest included
  };
  const Case cases[] = {
      {"one stuck among removable ones", 1, 2, 1, 1},
      {"every one removed or gone already", 0, 3, 2, 0},
      {"more than the log takes", 25, 1, 0, DropLog::defaultMost + 1},
  };
  for (size_t c = 0; c < std::size(cases); ++c) {
    const Case& t = cases[c];
    const std::string gameDir = root.file("game" + std::to_string(c));
    ASSERT_TRUE(os::makeDirs(gameDir));
    std::vector<std::string> recorded{"kept.dat"};
    const auto add = [&](const char* kind, int n) {
      for (int i = 0; i < n; ++i) recorded.push_back(numbered(kind, i));
    };
    add("stuck", t.stuck);
    add("removable", t.removable);
    add("missing", t.missing);
    installed state{.Version = "old", .Files = {}};
    for (const std::string& path : recorded) {
      state.Files[path] = installedFile{.Size = 3, .SHA256 = sha256Hex("old"), .ModTime = {}};
      if (path.starts_with("stuck")) {
        ASSERT_TRUE(os::makeDirs(os::joinPath(gameDir, path)));
        ASSERT_TRUE(os::writeFile(os::joinPath(os::joinPath(gameDir, path), "inner"), "x", 0644));
      } else if (!path.starts_with("missing")) {
        ASSERT_TRUE(os::writeFile(os::joinPath(gameDir, path), "old", 0644));
      }
    }
    auto text = encodeState(state);
    ASSERT_TRUE(text);
    ASSERT_TRUE(os::writeFile(os::joinPath(gameDir, std::string(stateFileName)), *text, 0644));
    const File kept{.Path = "kept.dat", .Size = 3, .SHA256 = sha256Hex("old")};
    const Manifest manifest{.Version = "2",
                            .PublishedAt = {},
                            .Executable = "kept.dat",
                            .Files = {kept},
                            .Launcher = std::nullopt};
    std::mutex mutex;
    std::vector<std::string> lines;
    Updater u = updater();
    u.Dir = gameDir;
    u.Log = [&](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };

    ASSERT_TRUE(u.Apply({}, test::validated(manifest), {}, [](const Progress&) {})) << t.what;

    ASSERT_EQ(lines.size(), t.lines) << t.what;
    for (size_t i = 0; i < std::min<size_t>(lines.size(), DropLog::defaultMost); ++i) {
      const std::string name = numbered("stuck", static_cast<int>(i));
      EXPECT_EQ(lines[i].rfind("dropped file " + name + " not removed: ", 0), 0u)
          << t.what << ": " << lines[i];
      EXPECT_TRUE(os::statFile(os::joinPath(gameDir, name))) << t.what;
    }
    if (t.stuck > static_cast<int>(DropLog::defaultMost)) {
      EXPECT_EQ(lines.back(), "and " +
                                  std::to_string(t.stuck - static_cast<int>(DropLog::defaultMost)) +
                                  " more errors dropped")
          << t.what;
    }
    for (int i = 0; i < t.removable; ++i) {
      EXPECT_FALSE(os::statFile(os::joinPath(gameDir, numbered("removable", i)))) << t.what;
    }
  }
}

TEST(ReleasePathSetTest, MatchesAsTheGivenFileNameComparisonDoes) {
  // Only the paths matter to the set; sizes and digests are left empty.
  const std::vector<File> files{{.Path = "data/Texture.pak", .Size = 0, .SHA256 = ""},
                                {.Path = "Игра/Файл.dat", .Size = 0, .SHA256 = ""}};
  const auto exact = [](std::string_view a, std::string_view b) { return a == b; };
  // Stands in for Windows: ASCII and Cyrillic letters compared without case.
  const auto folding = [](std::string_view a, std::string_view b) {
    // tolower works on single bytes and handles the ASCII letters; the cast to unsigned char is
    // needed because a negative value is undefined there. The loops then replace the two Cyrillic
    // capitals that occur in the test. Capital and small letter both take two bytes in UTF-8, so
    // the length stays the same, and every pass removes one capital, so the loops end.
    // "Игра/Файл.dat" becomes "игра/файл.dat".
    auto fold = [](std::string_view s) {
      std::string out(s);
      for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (size_t at = 0; (at = out.find("Ф")) != std::string::npos;) out.replace(at, 2, "ф");
      for (size_t at = 0; (at = out.find("И")) != std::string::npos;) out.replace(at, 2, "и");
      return out;
    };
    return fold(a) == fold(b);
  };
  // Both sets hold the same files and differ only in the comparison, so a different answer can
  // come only from that.
  const ReleasePathSet caseSensitive(files, exact);
  const ReleasePathSet caseBlind(files, folding);

  struct Case {
    const char* path;
    bool sensitive;
    bool blind;
  };
  // "data/texture.pa" is one letter short of a released path and must not match under either
  // comparison: a shared beginning is not enough.
  for (const Case& c : {Case{"data/Texture.pak", true, true}, Case{"data/texture.pak", false, true},
                        Case{"DATA/TEXTURE.PAK", false, true}, Case{"игра/файл.dat", false, true},
                        Case{"data/texture.pa", false, false}, Case{"other", false, false}}) {
    EXPECT_EQ(caseSensitive.holds(c.path), c.sensitive) << c.path;
    EXPECT_EQ(caseBlind.holds(c.path), c.blind) << c.path;
  }
  // Here the comparison is the one the program picks for a folder, not one made up by the test.
  const ReleasePathSet platform(files, sameFileBelow("/games/x"));
  EXPECT_TRUE(platform.holds("data/Texture.pak"));
  EXPECT_FALSE(platform.holds("data/texture.pak")) << "Linux file names are case-sensitive";
}

TEST_F(ApplyTest, DownloadFolderThatCannotBeMadeFailsAfterTheFirstReport) {
  root.write("game/.download", "a file where the folder belongs");
  const File file = publish("a.bin", "a");
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "a.bin",
                          .Files = {file},
                          .Launcher = std::nullopt};
  ProgressLog log;
  const auto result = updater().Apply({}, test::validated(manifest), {file}, log.func());
  ASSERT_FALSE(result);
  EXPECT_TRUE(is(result.error(), std::errc::not_a_directory)) << result.error().message();
  ASSERT_EQ(log.calls().size(), 1u);
  EXPECT_EQ(log.calls()[0].value, (Progress{.Done = 0, .Total = 1, .Files = 1}));
  EXPECT_TRUE(site.requests().empty());
}

// One attempt against each way a site or the disk can fail it.
struct FetchCase {
  const char* name;
  // Sets the scene: the route for the blob and anything on disk; returns the served bytes.
  std::function<Handler(const std::string& good, const std::atomic<int64_t>& counted)> handler;
  const char* target;          // release path of the file
  int64_t bytes;               // what fetch reports (-1: the whole good body; -2: at most its size)
  std::string message;         // expected message prefix; empty: success
  bool partStays;              // the temporary file is still there afterwards
  std::error_code entry = {};  // the catalogue entry the error carries, if it is one
};

TEST_F(ApplyTest, FetchReportsEachFailureWithTheBytesItCounted) {
  const std::string good = content(40'000, 'g');
  const int64_t size = static_cast<int64_t>(good.size());
  std::string other = good;
  other[20'000] ^= 1;
  root.write("game/blocked", "a file where a folder belongs");
  ASSERT_TRUE(os::makeDirs(game("taken/inside")));

  const std::vector<FetchCase> cases{
      {"ok", [](const std::string& g, auto&) { return respond::ok(g); }, "ok/file.bin", -1, "",
       false},
      {"404", [](const std::string&, auto&) { return respond::status(404, "Not Found"); }, "x", 0,
       release_messages::siteAnswered("404 Not Found").text, false, ReleaseMessage::siteAnswered},
      {"one byte short", [](const std::string& g, auto&) { return respond::ok(g.substr(1)); }, "x",
       size - 1, release_messages::corruptDownload().text, false, ReleaseMessage::corruptDownload},
      // The chunk that carries a body past its size is not taken.
      {"one byte long", [](const std::string& g, auto&) { return respond::ok(g + "!"); }, "x", -2,
       release_messages::corruptDownload().text, false, ReleaseMessage::corruptDownload},
      {"announced longer",
       [size](const std::string& g, auto&) { return respond::declaredLength(size + 1, g); }, "x", 0,
       release_messages::corruptDownload().text, false, ReleaseMessage::corruptDownload},
      {"other bytes", [&](const std::string&, auto&) { return respond::ok(other); }, "x", size,
       release_messages::corruptDownload().text, false, ReleaseMessage::corruptDownload},
      {"reset mid-body",
       [](const std::string& g, auto& counted) { return resetMidBody(g, 10'000, counted); }, "x",
       10'000, "", true},
      {"folder blocked", [](const std::string& g, auto&) { return respond::ok(g); },
       "blocked/file.bin", -1, "mkdir", true},
      // On its own a download clears nothing out of the way, and with no game named it
      // blames no running game.
      {"target is a folder", [](const std::string& g, auto&) { return respond::ok(g); }, "taken",
       -1, release_messages::replaceFailed("taken", false, "").text, false,
       ReleaseMessage::replaceFailed},
  };
  // A handler may still be ending on the server's thread when its row is done: each row's
  // counter outlives the rows after it.
  std::list<std::atomic<int64_t>> counters;
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const File file{.Path = c.target, .Size = size, .SHA256 = sha256Hex(good)};
    std::atomic<int64_t>& counter = counters.emplace_back(0);
    site.on(blobPath(file.SHA256), c.handler(good, counter));
    ASSERT_TRUE(os::removeAll(downloadDir()));
    ASSERT_TRUE(os::makeDirs(downloadDir()));

    const auto [bytes, status] =
        fetch(updater(), {}, file, test::checkedDigest(file), counter, downloadDir());

    if (c.bytes == -2) {
      EXPECT_LE(bytes, size);
    } else {
      EXPECT_EQ(bytes, c.bytes < 0 ? size : c.bytes);
    }
    EXPECT_EQ(counter.load(), bytes) << "the counter saw exactly the copied bytes";
    EXPECT_EQ(root.exists("game/.download/" + partFileName(file.SHA256)), c.partStays);
    if (std::string_view(c.name) == "ok") {
      ASSERT_TRUE(status);
      EXPECT_EQ(readGame(c.target), good);
    } else if (std::string_view(c.name) == "reset mid-body") {
      ASSERT_FALSE(status);
      EXPECT_EQ(root.read("game/.download/" + partFileName(file.SHA256)), good.substr(0, 10'000));
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message().rfind(c.message, 0), 0u) << status.error().message();
      if (c.entry) {
        EXPECT_TRUE(is(status.error(), c.entry)) << status.error().message();
      }
    }
  }
}

TEST_F(ApplyTest, FetchErrorsKeepTheirCauses) {
  const std::string good = "payload";
  const File file{.Path = "taken", .Size = 7, .SHA256 = site.serveBlob(good)};
  ASSERT_TRUE(os::makeDirs(game("taken/inside")));
  ASSERT_TRUE(os::makeDirs(downloadDir()));
  std::atomic<int64_t> counter{0};
  auto [bytes, status] =
      fetch(updater(), {}, file, test::checkedDigest(file), counter, downloadDir());
  ASSERT_FALSE(status);
  EXPECT_TRUE(is(status.error(), errc::replace_failed));
  EXPECT_TRUE(is(status.error(), std::errc::is_a_directory)) << status.error().message();

  const File corrupt{.Path = "c", .Size = 7, .SHA256 = sha256Hex("other!!")};
  site.on(blobPath(corrupt.SHA256), respond::ok(good));
  auto [n, bad] =
      fetch(updater(), {}, corrupt, test::checkedDigest(corrupt), counter, downloadDir());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(is(bad.error(), errc::corrupt_file));

  // Without the download folder the temporary file cannot be made: nothing was counted.
  ASSERT_TRUE(os::removeAll(downloadDir()));
  const File fine = publish("fine", "fine");
  counter = 0;
  auto [none, noFolder] =
      fetch(updater(), {}, fine, test::checkedDigest(fine), counter, downloadDir());
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(counter.load(), 0);
  EXPECT_TRUE(is(noFolder.error(), std::errc::no_such_file_or_directory));
}

TEST_F(ApplyTest, DownloadTakesAFailedAttemptsBytesBackOutAndTriesAgain) {
  struct Case {
    const char* name;
    std::function<Handler(const std::atomic<int64_t>& counted)> first;
  };
  const std::string good = content(64'000, 'r');
  const std::vector<Case> cases{
      {"one byte long", [&](auto&) { return respond::ok(good + "x"); }},
      {"reset mid-body", [&](auto& counted) { return resetMidBody(good, 30'000, counted); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = good + c.name;  // a blob of its own per case
    const File file{.Path = std::string("r/") + c.name,
                    .Size = static_cast<int64_t>(bytes.size()),
                    .SHA256 = sha256Hex(bytes)};
    std::atomic<int64_t> counter{0};
    site.on(blobPath(file.SHA256), respond::sequence({c.first(counter), respond::ok(bytes)}));
    ASSERT_TRUE(os::makeDirs(downloadDir()));
    ASSERT_TRUE(download(updater(), {}, file, test::checkedDigest(file), counter, downloadDir()));
    EXPECT_EQ(counter.load(), file.Size);
    EXPECT_EQ(site.requestCount(blobPath(file.SHA256)), 2u);
    EXPECT_EQ(readGame(file.Path), bytes);
  }
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Room on the disk is checked before anything is touched: the growth, and a new file
// written beside the old one it replaces.
TEST_F(ApplyTest, PlanThatCannotFitFailsBeforeAnythingIsTouched) {
  constexpr int64_t huge = int64_t{1} << 43;  // 8 TiB, beyond any test machine's disk
  const File bigFile{.Path = "data/huge.pak", .Size = huge, .SHA256 = std::string(64, 'c')};
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "data/huge.pak",
                          .Files = {bigFile},
                          .Launcher = std::nullopt};
  recordState({"data/huge.pak"});
  const std::string stateBefore = readGame(stateFileName);

  const struct {
    const char* what;
    int64_t existing;  // size of the file the plan replaces, -1: none
    bool refused;
  } cases[] = {
      {"nothing to give back", -1, true},
      {"a smaller file is replaced", 1 << 20, true},
      {"a file of the same size is replaced: both are on the disk for a while", huge, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)os::removeFile(game("data/huge.pak"));
    if (c.existing >= 0) {
      root.write("game/data/huge.pak", "");
      ASSERT_EQ(::truncate(game("data/huge.pak").c_str(), c.existing), 0);  // sparse
    }
    ProgressLog log;
    const auto result = updater().Apply({}, test::validated(manifest), {bigFile}, log.func());
    ASSERT_FALSE(result);
    EXPECT_EQ(is(result.error(), errc::no_space), c.refused) << result.error().message();
    if (!c.refused) continue;
    EXPECT_TRUE(is(result.error(), ReleaseMessage::noSpace)) << result.error().message();
    EXPECT_TRUE(log.calls().empty()) << "not even a first report";
    EXPECT_TRUE(site.requests().empty());
    EXPECT_FALSE(os::statFile(downloadDir()));
    EXPECT_EQ(readGame(stateFileName), stateBefore);
  }
}

// The files in flight count: each new file is written beside the one it replaces, and up
// to W of them at once. Runs on 1 MiB tmpfs folders of a private mount namespace in a child
// process; an apply that is refused keeps every old file and asks the site for nothing.
TEST_F(ApplyTest, SpaceCheckCountsTheFilesInFlight) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;  // each file replaces one of the same size
    int workers;
    bool refused;
  };
  const std::vector<Case> cases{
      {"one file with room beside it", {300'000}, 1, false},
      {"one file without room beside it", {700'000}, 1, true},
      {"two files, one at a time", {300'000, 300'000}, 1, false},
      {"two files, both in flight", {300'000, 300'000}, 2, true},
  };
  std::vector<std::vector<File>> files;
  for (size_t i = 0; i < cases.size(); ++i) {
    files.emplace_back();
    for (size_t k = 0; k < cases[i].sizes.size(); ++k) {
      const std::string path = "data/" + std::to_string(k) + ".bin";
      files.back().push_back(
          publish(path, content(cases[i].sizes[k], static_cast<char>('a' + i * 2 + k))));
    }
  }
  const std::string small = root.file("small");

  const auto child = test::inChild([&]() -> int {
    if (!test::enterPrivateMounts()) return 77;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const std::string mountPoint = small + std::to_string(i);
      if (!os::makeDirs(mountPoint)) return 2;
      if (!test::mountTmpfs(mountPoint, "size=1m")) return 77;
      const Updater onSmall{
          .Site = site.url(), .Dir = mountPoint + "/game", .Client = nullptr, .Workers = c.workers};
      std::vector<std::string> olds;
      for (const File& file : files[i]) {
        olds.push_back(std::string(static_cast<size_t>(file.Size), 'o'));
        if (!os::makeDirs(os::parentPath(onSmall.localPath(file.Path))) ||
            !os::writeFile(onSmall.localPath(file.Path), olds.back(), 0644)) {
          return 2;
        }
      }
      const Manifest manifest{.Version = "2",
                              .PublishedAt = {},
                              .Executable = files[i][0].Path,
                              .Files = files[i],
                              .Launcher = std::nullopt};
      const auto result =
          onSmall.Apply({}, test::validated(manifest), files[i], [](const Progress&) {});
      std::fprintf(stderr, "%s: %s\n", c.what,
                   result ? "installed" : result.error().message().c_str());
      const int fault = static_cast<int>(i + 1) * 10;
      if (c.refused != !result) return fault + 1;
      if (c.refused && !is(result.error(), errc::no_space)) return fault + 2;
      for (size_t k = 0; k < files[i].size(); ++k) {
        const auto now = os::readFile(onSmall.localPath(files[i][k].Path));
        if (!now || (c.refused ? *now != olds[k] : sha256Hex(*now) != files[i][k].SHA256)) {
          return fault + 3;
        }
      }
    }
    return 0;
  });
  if (child.exitCode == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(child.exitCode, 0) << child.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].refused) continue;
    for (const File& file : files[i]) {
      EXPECT_EQ(site.requestCount(blobPath(file.SHA256)), 0u) << cases[i].what;
    }
  }
}

// Sizes come from the site: a sum past the 64-bit range is refused, never wrapped round
// into a total or a space check that passes. A manifest whose sizes do so never gets past
// its validation; a plan can still reach such a sum by naming a file more than once.
TEST_F(ApplyTest, SizesThatSumPastSixtyFourBitsFailBeforeAnyRequest) {
  constexpr int64_t quarter = int64_t{1} << 62;
  const File a{.Path = "a.pak", .Size = quarter, .SHA256 = std::string(64, 'a')};
  const File b{.Path = "b.pak", .Size = quarter, .SHA256 = std::string(64, 'b')};
  const auto release = [](std::vector<File> files) {
    return Manifest{.Version = "2",
                    .PublishedAt = {},
                    .Executable = "a.pak",
                    .Files = std::move(files),
                    .Launcher = std::nullopt};
  };
  const auto refused = validateManifest(release({a, b}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), errc::bad_manifest)) << refused.error().message();

  ProgressLog log;
  const auto result = updater().Apply({}, test::validated(release({a})), {a, a}, log.func());
  ASSERT_FALSE(result);
  EXPECT_TRUE(is(result.error(), errc::too_large)) << result.error().message();
  EXPECT_EQ(result.error().message(), release_messages::impossibleSize().text);
  EXPECT_TRUE(log.calls().empty());
  EXPECT_TRUE(site.requests().empty());
  EXPECT_FALSE(os::statFile(downloadDir()));
}

// Apply names temporary files and asks for blobs by the digests its manifest's validation
// checked: a plan entry the manifest does not list just so is refused before anything.
TEST_F(ApplyTest, PlanEntriesTheManifestDoesNotListFailBeforeAnything) {
  const File listed = publish("data/a.pak", "bytes of a");
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "data/a.pak",
                          .Files = {listed},
                          .Launcher = std::nullopt};
  struct Case {
    const char* what;
    File entry;
  };
  const Case cases[] = {
      {"a digest that climbs out of the download folder",
       {.Path = "data/a.pak", .Size = listed.Size, .SHA256 = "../../outside"}},
      {"another digest", {.Path = "data/a.pak", .Size = listed.Size, .SHA256 = sha256Hex("x")}},
      {"another size", {.Path = "data/a.pak", .Size = listed.Size + 1, .SHA256 = listed.SHA256}},
      {"another path", {.Path = "data/b.pak", .Size = listed.Size, .SHA256 = listed.SHA256}},
  };
  for (const Case& c : cases) {
    ProgressLog log;
    const auto result =
        updater().Apply({}, test::validated(manifest), {listed, c.entry}, log.func());
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(is(result.error(), errc::invalid_argument)) << c.what;
    EXPECT_NE(result.error().message().find(c.entry.Path), std::string::npos) << c.what;
    EXPECT_TRUE(log.calls().empty()) << c.what;
    EXPECT_TRUE(site.requests().empty()) << c.what;
    EXPECT_FALSE(os::statFile(downloadDir())) << c.what;
    EXPECT_FALSE(inGame("data")) << c.what;
  }
}

// A killed run leaves its temporary files: the record's beside the record, the downloads'
// in the download folder. The next apply removes them before it counts the room it has,
// whichever process wrote them, and leaves every other name alone.
TEST_F(ApplyTest, LeftoversOfAKilledRunGoAndNothingElse) {
  const File file = publish("a.bin", "a");
  const std::string digest = file.SHA256;
  const std::vector<std::string> leftovers{
      "..morvane-install.json.tmp-4242",
      ".download/" + digest + ".4242.part",
      ".download/" + digest + "-2.4242.part",
      ".download/" + digest + ".part",
  };
  const std::vector<std::string> kept{
      "..morvane-install.json.tmp-",
      "..morvane-install.json.tmp-12x",
      ".morvane-install.json.tmp-4242",
      "notes.txt",
      "..morvane-install.json.tmp-77/inside.txt",
  };
  for (const auto& name : leftovers) root.write("game/" + name, "left over");
  for (const auto& name : kept) root.write("game/" + name, "the player's");
  bool goneAtFirstReport = false;
  const Manifest manifest{.Version = "2",
                          .PublishedAt = {},
                          .Executable = "a.bin",
                          .Files = {file},
                          .Launcher = std::nullopt};
  ASSERT_TRUE(updater().Apply({}, test::validated(manifest), {file}, [&](const Progress& p) {
    if (p.Done != 0) return;
    goneAtFirstReport = std::none_of(leftovers.begin(), leftovers.end(),
                                     [&](const std::string& name) { return inGame(name); });
  }));
  EXPECT_TRUE(goneAtFirstReport);
  for (const auto& name : kept) EXPECT_EQ(readGame(name), "the player's") << name;

  // Through a link in the download folder's place nothing outside is looked at.
  root.write("outside/" + digest + ".part", "not the game's");
  ASSERT_TRUE(os::removeAll(downloadDir()));
  ASSERT_EQ(::symlink(root.file("outside").c_str(), downloadDir().c_str()), 0);
  ASSERT_TRUE(updater().Apply({}, test::validated(manifest), {}, [](const Progress&) {}));
  EXPECT_EQ(root.read("outside/" + digest + ".part"), "not the game's");
}

}  // namespace
}  // namespace morvane
