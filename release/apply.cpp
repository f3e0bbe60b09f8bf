// Apply: brings the game folder to a release with a pool of download workers, then drops
// the files the release no longer lists and records what was installed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/plan_cursor.hpp"
#include "release/release_path_set.hpp"
#include "release/site.hpp"
#include "release/updater.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr int attempts = 3;
constexpr auto pauseStep = 500ms;
constexpr auto progressPeriod = 150ms;
constexpr int defaultWorkers = 4;
constexpr int partFileMode = 0666;
constexpr int folderMode = 0755;

Error canceledError() { return makeError(errc::canceled, "update canceled"); }

// The first error that ends the apply, kept once; storing it cancels the other transfers.
class FirstFailure {
 public:
  explicit FirstFailure(std::stop_source& cancel) : cancel_(cancel) {}

  void record(Error error) {
    std::call_once(once_, [&] {
      error_.emplace(std::move(error));
      cancel_.request_stop();
    });
  }
  // Read only after every worker has ended.
  const std::optional<Error>& error() const { return error_; }

 private:
  std::stop_source& cancel_;
  std::once_flag once_;
  std::optional<Error> error_;
};

// Reports the counter every period until stopped. Ticks keep their phase; one that comes
// due while the callback is still busy is dropped rather than delivered late.
void reportProgress(std::stop_token stop, const ProgressFunc& progress,
                    const std::atomic<int64_t>& counter, Progress value) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  auto next = std::chrono::steady_clock::now() + progressPeriod;
  for (;;) {
    stopped.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    value.Done = counter.load(std::memory_order_relaxed);
    progress(value);
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += progressPeriod;
  }
}

// Temporary file names, by plan index, for the entries that repeat an earlier entry's
// digest; every other entry uses the digest's own name. Two workers thus never write,
// verify and move the same temporary file.
std::unordered_map<size_t, std::string> repeatedPartNames(const std::vector<File>& plan) {
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(plan.size());
  std::unordered_map<size_t, std::string> names;
  for (size_t i = 0; i < plan.size(); ++i) {
    const int copy = ++seen[plan[i].SHA256];
    if (copy > 1) names.emplace(i, plan[i].SHA256 + "-" + std::to_string(copy) + ".part");
  }
  return names;
}

// Takes a task's start failure (no threads left) as the apply's failure.
template <class Body>
bool startTask(std::vector<std::jthread>& tasks, FirstFailure& failure, Body body) {
  try {
    tasks.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error& e) {
    failure.record(Error(e.code(), std::string("start a download task: ") + e.what()));
    return false;
  }
}

// Removes what the previous install recorded and this release no longer lists. Only
// recorded paths are candidates, and only those that are safe to map onto the disk.
void removeDropped(const Updater& updater, const installed& previous, const Manifest& manifest) {
  if (previous.Files.empty()) return;
  const ReleasePathSet listed(manifest.Files, sameFileBelow(updater.Dir));
  for (const auto& [path, record] : previous.Files) {
    if (listed.holds(path) || !ValidPath(path)) continue;
    (void)os::removeFile(updater.localPath(path));
  }
}

Error corruptFile() { return makeError(errc::corrupt_file, "файл пришёл повреждённым"); }

// Where a body goes: the temporary file, the hasher and the shared counter, chunk by
// chunk, so no file is ever held in memory or read back. A body is never taken past the
// planned size: an announced longer one is refused before the temporary file exists, and
// the chunk that would carry it past the size ends the transfer unwritten, so a broken
// site can neither fill the disk nor hold a worker.
class BlobSink final : public ResponseSink {
 public:
  BlobSink(std::string partPath, int64_t size, std::atomic<int64_t>& counter)
      : partPath_(std::move(partPath)), size_(size), counter_{&counter} {}

  Status status(int code, std::string_view reason, int64_t contentLength) override {
    if (code != 200) {
      return fail(makeError(errc::bad_status, "сайт ответил " + statusLine(code, reason)));
    }
    if (contentLength > size_) return fail(corruptFile());
    // Fresh: a leftover of an earlier attempt, or a link planted under this name, is
    // replaced, never written through.
    auto file = os::File::createFresh(partPath_, partFileMode);
    if (!file) return fail(std::move(file.error()));
    file_ = std::move(*file);
    return {};
  }

  Status data(std::span<const char> chunk) override {
    if (static_cast<int64_t>(chunk.size()) > size_ - copied_) return fail(corruptFile());
    const std::string_view bytes(chunk.data(), chunk.size());
    if (auto written = file_.write(bytes); !written) return written;
    hasher_.update(bytes);
    counter_.Write(bytes);
    copied_ += static_cast<int64_t>(bytes.size());
    return {};
  }

  // Whether the body began to flow into the temporary file.
  bool started() const { return file_.isOpen() || closed_; }
  int64_t copied() const { return copied_; }
  // A close that fails may have lost written bytes (a full disk shows there): the
  // attempt has failed.
  Status close() {
    if (!file_.isOpen()) return {};
    closed_ = true;
    return file_.close();
  }
  std::string digest() { return hasher_.hexDigest(); }

 private:
  std::string partPath_;
  int64_t size_;
  progressWriter counter_;
  os::File file_;
  Sha256 hasher_;
  int64_t copied_ = 0;
  bool closed_ = false;
};

// The nearest folder of `path` that exists, `path` itself included: the game folder of a
// first install does not exist yet.
std::string existingFolder(std::string path) {
  for (;;) {
    if (os::statFile(path)) return path;
    const std::string parent = os::parentPath(path);
    if (parent == path) return path;
    path = parent;
  }
}

std::string megabytes(int64_t bytes) {
  constexpr int64_t unit = 1024 * 1024;
  return std::to_string(bytes / unit + (bytes % unit != 0 ? 1 : 0));
}

// Fails when the plan's files cannot fit beside what stays: each replaced file gives its
// bytes back once its successor is in place, so only the growth must fit.
Status checkSpace(const Updater& updater, const std::vector<File>& plan) {
  int64_t growth = 0;
  for (const File& file : plan) {
    growth += file.Size;
    if (auto info = os::statFile(updater.localPath(file.Path)); info && info->isRegular) {
      growth -= info->size;
    }
  }
  if (growth <= 0) return {};
  auto free = os::freeSpace(existingFolder(updater.Dir));
  // A file system that cannot say how much it holds is left to fail the write itself.
  if (!free || growth <= *free) return {};
  return fail(makeError(errc::no_space, "на диске не хватает места: обновлению нужно ещё " +
                                            megabytes(growth) + " МБ, а свободно " +
                                            megabytes(*free) + " МБ"));
}

std::vector<std::string> targetsOf(const Updater& updater, const std::vector<File>& plan) {
  std::vector<std::string> targets;
  targets.reserve(plan.size());
  for (const File& file : plan) targets.push_back(updater.localPath(file.Path));
  return targets;
}

}  // namespace

std::pair<int64_t, Status> Updater::fetch(std::stop_token stop, const File& file,
                                          std::atomic<int64_t>& counter,
                                          const std::string& downloadDir,
                                          std::string_view partName) const {
  const std::string url = blobAddress(Site, file.SHA256);
  const std::string partPath =
      os::joinPath(downloadDir, partName.empty() ? file.SHA256 + ".part" : std::string(partName));

  BlobSink sink(partPath, file.Size, counter);
  auto received = HTTPClient()->get(url, stop, sink);
  const bool started = sink.started();
  auto closed = sink.close();
  if (!received) {
    // A body found too long is as corrupt as a wrong digest: its temporary file goes.
    if (started && is(received.error(), errc::corrupt_file)) (void)os::removeFile(partPath);
    return {started ? sink.copied() : 0, fail(std::move(received.error()))};
  }
  if (!started) {
    // A client that ends without ever reporting a response breaks its contract.
    return {0, fail(makeError(errc::http, "no response from " + url))};
  }

  const int64_t n = sink.copied();
  if (!closed) {
    (void)os::removeFile(partPath);
    return {n, fail(std::move(closed.error()))};
  }
  if (n != file.Size || sink.digest() != file.SHA256) {
    (void)os::removeFile(partPath);
    return {n, fail(corruptFile())};
  }
  const std::string target = localPath(file.Path);
  if (auto made = os::makeDirs(os::parentPath(target), folderMode); !made) return {n, made};
  if (auto moved = os::moveReplace(partPath, target); !moved) {
    (void)os::removeFile(partPath);
    Error cause = std::move(moved.error());
    std::string message =
        "не удалось заменить " + file.Path + " — может быть, игра запущена: " + cause.message();
    return {n, fail(wrapError(errc::replace_failed, std::move(message), std::move(cause)))};
  }
  return {n, {}};
}

Status Updater::download(std::stop_token stop, const File& file, std::atomic<int64_t>& counter,
                         const std::string& downloadDir, std::string_view partName) const {
  std::optional<Error> last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (stop.stop_requested()) return fail(canceledError());
    auto [bytes, fetched] = fetch(stop, file, counter, downloadDir, partName);
    if (fetched) return {};
    last.emplace(std::move(fetched.error()));
    counter.fetch_sub(bytes, std::memory_order_relaxed);
    // Deliberately not cut short by a cancellation: a broken-off transfer counts as a
    // failed attempt, and the next one ends it.
    std::this_thread::sleep_for(attempt * pauseStep);
  }
  std::string message = "не удалось скачать " + file.Path + ": " + last->message();
  return fail(wrapError(errc::download_failed, std::move(message), std::move(*last)));
}

Status Updater::Apply(std::stop_token stop, const morvane::Manifest& manifest,
                      const std::vector<File>& plan, const ProgressFunc& progress) const {
  return Apply(std::move(stop), manifest, plan, readState(), progress);
}

Status Updater::Apply(std::stop_token stop, const morvane::Manifest& manifest,
                      const std::vector<File>& plan, const installed& record,
                      const ProgressFunc& progress) const {
  Progress planned{.Done = 0, .Total = sumSizes(plan), .Files = static_cast<int64_t>(plan.size())};
  std::atomic<int64_t> counter{0};
  if (auto room = checkSpace(*this, plan); !room) return room;
  progress(planned);

  const std::string downloadDir = os::joinPath(Dir, downloadDirName);
  // A link in the folder's place would carry the downloads outside the game folder.
  if (auto info = os::lstatFile(downloadDir); info && info->isSymlink) {
    (void)os::removeFile(downloadDir);
  }
  if (auto made = os::makeDirs(downloadDir, folderMode); !made) return made;

  std::stop_source cancel;
  // The caller's cancellation reaches the workers through the apply's own context.
  const std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
  FirstFailure failure(cancel);
  PlanCursor entries(plan.size());
  const std::unordered_map<size_t, std::string> repeated = repeatedPartNames(plan);

  std::vector<std::jthread> ticker;
  startTask(ticker, failure,
            [&](std::stop_token closed) { reportProgress(closed, progress, counter, planned); });

  // A worker beyond the plan's length would never get an entry.
  const size_t workerCount =
      std::min(static_cast<size_t>(Workers < 1 ? defaultWorkers : Workers), plan.size());
  std::vector<std::jthread> workers;
  workers.reserve(workerCount);
  for (size_t i = 0; i < workerCount; ++i) {
    const bool started = startTask(workers, failure, [&] {
      const std::stop_token canceled = cancel.get_token();
      while (const auto entry = entries.next(canceled)) {
        const auto named = repeated.find(*entry);
        const std::string_view part =
            named == repeated.end() ? std::string_view() : std::string_view(named->second);
        auto done = download(canceled, plan[*entry], counter, downloadDir, part);
        if (!done) failure.record(std::move(done.error()));
      }
    });
    if (!started) break;
  }

  workers.clear();
  // Waiting for the ticker means no tick overlaps the final report or outlives the call.
  ticker.clear();

  // Temporary files are never resumed; left behind they would only fill the disk, which
  // may be exactly why the apply failed.
  if (failure.error()) {
    (void)os::removeAll(downloadDir);
    return fail(*failure.error());
  }
  // A cancellation by the caller can skip entries without any failure: not a success.
  if (cancel.stop_requested()) {
    (void)os::removeAll(downloadDir);
    return fail(canceledError());
  }

  progress(Progress{.Done = planned.Total, .Total = planned.Total, .Files = planned.Files});
  (void)os::removeAll(downloadDir);
  // The record vouches for the files it names: their bytes reach the disk before it does.
  if (!plan.empty()) {
    if (auto synced = os::syncFiles(Dir, targetsOf(*this, plan)); !synced) return synced;
  }
  removeDropped(*this, record, manifest);
  return writeState(manifest);
}

}  // namespace morvane
