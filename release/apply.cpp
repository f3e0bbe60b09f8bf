// Apply: brings the game folder to a release with a pool of download workers, then drops
// the files the release no longer lists and records what was installed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/blob_sink.hpp"
#include "release/chunk_index.hpp"
#include "release/download.hpp"
#include "release/fine_fetch.hpp"
#include "release/make_way.hpp"
#include "release/messages.hpp"
#include "release/pack_apply.hpp"
#include "release/part_file.hpp"
#include "release/plan_cursor.hpp"
#include "release/plan_room.hpp"
#include "release/ranged_fetch.hpp"
#include "release/release_path_set.hpp"
#include "release/seed_files.hpp"
#include "release/site.hpp"
#include "release/updater.hpp"
#include "release/validated_manifest.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr int attempts = 3;
constexpr auto pauseStep = 500ms;
constexpr auto progressPeriod = 150ms;
constexpr int defaultWorkers = 4;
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
                    const std::atomic<int64_t>& counter, const std::atomic<int64_t>& reused,
                    Progress value) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  auto next = std::chrono::steady_clock::now() + progressPeriod;
  for (;;) {
    stopped.wait_until(lock, stop, next, [] { return false; });
    if (stop.stop_requested()) return;
    value.Done = counter.load(std::memory_order_relaxed);
    value.Reused = reused.load(std::memory_order_relaxed);
    progress(value);
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += progressPeriod;
  }
}

// Temporary file names, by plan index, for the entries that repeat an earlier entry's
// digest; every other entry uses the digest's own name. Two workers thus never write,
// verify and move the same temporary file.
std::unordered_map<size_t, std::string> repeatedPartNames(
    const std::vector<ContentDigest>& digests) {
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(digests.size());
  std::unordered_map<size_t, std::string> names;
  for (size_t i = 0; i < digests.size(); ++i) {
    const int copy = ++seen[digests[i].hex()];
    if (copy > 1) names.emplace(i, partFileName(digests[i].hex(), copy));
  }
  return names;
}

Error notOfTheManifest(const File& entry) {
  return makeError(errc::invalid_argument,
                   "plan entry " + quotedExcerpt(entry.Path) + " is not a file of the manifest");
}

// The checked digest of every plan entry, or the first entry the manifest does not list.
Result<std::vector<ContentDigest>> planDigests(const ValidatedManifest& manifest,
                                               const std::vector<File>& plan) {
  std::vector<ContentDigest> digests;
  digests.reserve(plan.size());
  auto found = manifest.digestsOf(plan);
  for (size_t i = 0; i < plan.size(); ++i) {
    std::optional<ContentDigest>& digest = found[i];
    if (!digest.has_value()) return fail(notOfTheManifest(plan[i]));
    digests.push_back(std::move(digest.value()));
  }
  return digests;
}

size_t workerCount(int workers, size_t planned) {
  // A worker beyond the plan's length would never get an entry.
  return std::min(static_cast<size_t>(workers < 1 ? defaultWorkers : workers), planned);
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
// A file that cannot be removed stays and is told to `drops`; the record no longer names
// it, so no later run removes it either.
void removeDropped(const Updater& updater, const installed& previous, const Manifest& manifest,
                   DropLog& drops) {
  if (previous.Files.empty()) return;
  const ReleasePathSet listed(manifest.Files, sameFileBelow(updater.Dir));
  for (const auto& [path, record] : previous.Files) {
    if (listed.holds(path) || !ValidPath(path)) continue;
    drops.note("dropped file " + path + " not removed", os::removeFile(updater.localPath(path)));
  }
}

// Whether a download of the file can go on from what an earlier one left: only a file that
// may have a chunk index.
bool resumable(const File& file) { return file.Size >= chunkIndexMinBlobSize; }

// The digests whose downloads' temporary files stay: the planned files that can go on from
// them.
std::function<bool(std::string_view)> resumableDigests(const std::vector<File>& plan) {
  auto digests = std::make_shared<std::set<std::string, std::less<>>>();
  for (const File& file : plan) {
    if (resumable(file)) digests->insert(file.SHA256);
  }
  return [digests](std::string_view digest) { return digests->contains(digest); };
}

// Removes the temporary files of this launcher's kinds that a killed run left in the game
// folder: the record's, and the downloads' but the furthest one of each planned file that
// can go on from it. Another process's leftovers are removed too, which is safe because
// only one launcher runs on a home at a time (the home's lock); without that lock a second
// launcher's downloads could go, but never a file it renamed into place unverified, and
// never a player's file.
void removeLeftovers(const std::string& dir, const std::string& downloadDir,
                     const std::vector<File>& plan, DropLog& drops) {
  os::removeTemporarySiblings(os::joinPath(dir, stateFileName));
  // Through a link in the folder's place the clean-up would reach outside the game folder.
  if (auto info = os::lstatFile(downloadDir); info && info->isDirectory) {
    removeStaleParts(downloadDir, resumableDigests(plan), &drops);
  }
}

// After a failed apply the next run goes on from the furthest temporary file of each file
// that can be resumed; the others would only take room. A full disk may be exactly why the
// apply failed: then nothing stays.
void keepWhatCanGoOn(const std::string& downloadDir, const std::vector<File>& plan,
                     const Error& failure, DropLog& drops) {
  if (is(failure, errc::no_space) || is(failure, std::errc::no_space_on_device)) {
    drops.note("download folder not removed", os::removeAll(downloadDir));
    return;
  }
  removeStaleParts(downloadDir, resumableDigests(plan), &drops);
  // Fails, as it should, while a temporary file to go on from stays in it.
  (void)os::removeFolder(downloadDir);
}

// Nothing of the player's may stand where a planned file goes; looked at before any
// transfer, so that a refused apply costs no download and touches nothing.
Status checkWays(WayMaker& way, const std::vector<File>& plan) {
  for (const File& file : plan) {
    if (auto clear = way.check(file.Path); !clear) return clear;
  }
  return {};
}

Error replaceFailed(const Updater& updater, const File& file, const InstallScope& scope,
                    Error cause) {
  const bool running =
      !scope.executable.empty() && os::inUse(updater.localPath(scope.executable), updater.Dir);
  Message message = release_messages::replaceFailed(file.Path, running, cause.message());
  return wrapError(errc::replace_failed, std::move(message), std::move(cause));
}

// Puts the verified temporary file in place of the release file, clearing first what the
// install record names and stands in its way.
Status place(const Updater& updater, const File& file, const std::string& partPath,
             const InstallScope& scope) {
  const std::string target = updater.localPath(file.Path);
  const std::string folder = os::parentPath(target);
  auto made = os::makeDirs(folder, folderMode);
  if (!made && scope.way != nullptr && is(made.error(), std::errc::not_a_directory)) {
    if (auto cleared = scope.way->clear(file.Path); !cleared) return cleared;
    made = os::makeDirs(folder, folderMode);
  }
  if (!made) return made;
  auto moved = os::moveReplace(partPath, target);
  if (!moved && scope.way != nullptr) {
    if (auto info = os::lstatFile(target); info && info->isDirectory) {
      if (auto cleared = scope.way->clear(file.Path); !cleared) {
        noteDropped(scope.drops, "temporary file not removed", os::removeFile(partPath));
        return cleared;
      }
      moved = os::moveReplace(partPath, target);
    }
  }
  if (!moved) {
    noteDropped(scope.drops, "temporary file not removed", os::removeFile(partPath));
    return fail(replaceFailed(updater, file, scope, std::move(moved.error())));
  }
  return {};
}

std::vector<std::string> targetsOf(const Updater& updater, const std::vector<File>& plan) {
  std::vector<std::string> targets;
  targets.reserve(plan.size());
  for (const File& file : plan) targets.push_back(updater.localPath(file.Path));
  return targets;
}

}  // namespace

namespace {

struct Attempt {
  int64_t counted = 0;
  Status status;
  bool rangesFaulted = false;
};

// One attempt, from what is on disk and ranges when `ranges` and the file and the site
// allow it, else as a whole download.
Attempt attemptFetch(const Updater& updater, std::stop_token stop, const File& file,
                     const ContentDigest& digest, std::atomic<int64_t>& counter,
                     const std::string& downloadDir, std::string_view partName,
                     const InstallScope& scope, bool ranges) {
  const std::string url = blobAddress(updater.Site, digest.hex());
  const std::string name(partName.empty() ? partFileName(digest.hex()) : partName);
  const std::string partPath = os::joinPath(downloadDir, name);
  const auto client = updater.HTTPClient();
  const std::string ownSeed = os::joinPath(downloadDir, seedPartName(name));

  if (ranges && resumable(file)) {
    // What an earlier attempt of this run wrote is a seed of this one. The space check made
    // room for one new file, which that seed now partly fills: it gives way when the new
    // file would not fit beside it.
    if (auto info = os::lstatFile(partPath); info && info->isRegular) {
      // Without the move the earlier bytes are simply not a seed; the part is made anew.
      noteDropped(scope.drops, "earlier attempt not kept", os::moveReplace(partPath, ownSeed));
      if (auto free = os::freeSpace(downloadDir); free && *free < file.Size) {
        noteDropped(scope.drops, "earlier attempt not removed", os::removeFile(ownSeed));
      }
    }
    RangedJob job{.url = url,
                  .file = &file,
                  .index = nullptr,
                  .seeds = seedFiles(updater.Dir, file.Path, downloadDir, digest.hex(), ownSeed),
                  .partPath = partPath,
                  .counter = &counter,
                  .reused = scope.reused,
                  .drops = scope.drops};
    // Without a seed there is nothing to copy: the index would only cost a request.
    if (!job.seeds.empty()) {
      if (const auto index = fetchSiteIndex(*client, updater.Site, file, stop)) {
        job.index = &index->chunks;
        job.fine = index->fine ? &*index->fine : nullptr;
        job.indexUrl = index->url;
        RangedOutcome outcome = assembleFromSeeds(*client, stop, job);
        if (!outcome.status) {
          return {outcome.counted, fail(std::move(outcome.status.error())), outcome.rangesFaulted};
        }
        noteDropped(scope.drops, "earlier attempt not removed", os::removeFile(ownSeed));
        return {outcome.counted, place(updater, file, partPath, scope), false};
      }
    }
  }
  // Without ranges an earlier attempt's bytes are of no use.
  noteDropped(scope.drops, "earlier attempt not removed", os::removeFile(ownSeed));

  BlobSink sink(partPath, file.Size, counter, scope.drops);
  auto [counted, verified] = sink.finish(client->get(url, stop, sink), url, digest.hex());
  if (!verified) return {counted, std::move(verified), false};
  return {counted, place(updater, file, partPath, scope), false};
}

}  // namespace

std::pair<int64_t, Status> fetch(const Updater& updater, std::stop_token stop, const File& file,
                                 const ContentDigest& digest, std::atomic<int64_t>& counter,
                                 const std::string& downloadDir, std::string_view partName,
                                 const InstallScope& scope) {
  Attempt attempt = attemptFetch(updater, std::move(stop), file, digest, counter, downloadDir,
                                 partName, scope, true);
  return {attempt.counted, std::move(attempt.status)};
}

Status download(const Updater& updater, std::stop_token stop, const File& file,
                const ContentDigest& digest, std::atomic<int64_t>& counter,
                const std::string& downloadDir, std::string_view partName,
                const InstallScope& scope) {
  std::optional<Error> last;
  // A site whose ranges proved wrong once is not asked for ranges again by this download;
  // a whole blob is what every site serves.
  bool ranges = true;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (stop.stop_requested()) return fail(canceledError());
    auto fetched =
        attemptFetch(updater, stop, file, digest, counter, downloadDir, partName, scope, ranges);
    if (fetched.status) return {};
    if (fetched.rangesFaulted) ranges = false;
    last.emplace(std::move(fetched.status.error()));
    counter.fetch_sub(fetched.counted, std::memory_order_relaxed);
    // Deliberately not cut short by a cancellation: a broken-off transfer counts as a
    // failed attempt, and the next one ends it.
    std::this_thread::sleep_for(attempt * pauseStep);
  }
  static_assert(attempts >= 1, "every attempt that ends here has set last");
  Error cause = std::move(*last);  // NOLINT(bugprone-unchecked-optional-access): see above
  Message message = release_messages::downloadFailed(file.Path, cause.message());
  return fail(wrapError(errc::download_failed, std::move(message), std::move(cause)));
}

Status Updater::Apply(std::stop_token stop, const ValidatedManifest& manifest,
                      const std::vector<File>& plan, const ProgressFunc& progress) const {
  return Apply(std::move(stop), manifest, plan, readState(), progress);
}

Status Updater::Apply(std::stop_token stop, const ValidatedManifest& manifest,
                      const std::vector<File>& plan, const installed& record,
                      const ProgressFunc& progress) const {
  auto digests = planDigests(manifest, plan);
  if (!digests) return fail(std::move(digests.error()));
  auto total = totalSize(plan);
  if (!total) return fail(std::move(total.error()));
  Progress planned{.Done = 0, .Total = *total, .Files = static_cast<int64_t>(plan.size())};
  std::atomic<int64_t> counter{0};
  const std::string downloadDir = os::joinPath(Dir, downloadDirName);
  const size_t workerCount = morvane::workerCount(Workers, plan.size());
  DropLog drops(Log);
  removeLeftovers(Dir, downloadDir, plan, drops);
  WayMaker way(*this, record);
  if (auto clear = checkWays(way, plan); !clear) return clear;
  auto room = checkSpace(*this, plan, workerCount);
  if (!room && is(room.error(), errc::no_space) && os::lstatFile(downloadDir)) {
    // What earlier runs left to go on from must never be what keeps the update off the
    // disk: without it the files are fetched anew.
    drops.note("download folder not removed", os::removeAll(downloadDir));
    room = checkSpace(*this, plan, workerCount);
  }
  if (!room) return room;
  progress(planned);
  std::atomic<int64_t> reused{0};
  const InstallScope scope{
      .way = &way, .executable = manifest->Executable, .reused = &reused, .drops = &drops};

  // A link in the folder's place would carry the downloads outside the game folder.
  if (auto info = os::lstatFile(downloadDir); info && info->isSymlink) {
    drops.note("link in the download folder's place not removed", os::removeFile(downloadDir));
  }
  if (auto made = os::makeDirs(downloadDir, folderMode); !made) return made;

  std::stop_source cancel;
  // The caller's cancellation reaches the workers through the apply's own context.
  const std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
  FirstFailure failure(cancel);
  PlanCursor entries(plan.size());
  const std::unordered_map<size_t, std::string> repeated = repeatedPartNames(*digests);

  std::vector<std::jthread> ticker;
  startTask(ticker, failure, [&](std::stop_token closed) {
    reportProgress(closed, progress, counter, reused, planned);
  });

  // Small files that packs hold come first, many to a request; the rest as always.
  const std::vector<bool> fromPacks = fetchFromPacks(
      *this, cancel.get_token(), manifest, plan, *digests, counter, downloadDir, workerCount,
      [&](const File& file, const std::string& partPath) {
        return place(*this, file, partPath, scope);
      },
      &drops);

  std::vector<std::jthread> workers;
  workers.reserve(workerCount);
  for (size_t i = 0; i < workerCount; ++i) {
    const bool started = startTask(workers, failure, [&] {
      const std::stop_token canceled = cancel.get_token();
      while (const auto entry = entries.next(canceled)) {
        if (fromPacks[*entry]) continue;
        const auto named = repeated.find(*entry);
        const std::string_view part =
            named == repeated.end() ? std::string_view() : std::string_view(named->second);
        auto done = download(*this, canceled, plan[*entry], (*digests)[*entry], counter,
                             downloadDir, part, scope);
        if (!done) failure.record(std::move(done.error()));
      }
    });
    if (!started) break;
  }

  workers.clear();
  // Waiting for the ticker means no tick overlaps the final report or outlives the call.
  ticker.clear();

  if (const std::optional<Error>& error = failure.error()) {
    keepWhatCanGoOn(downloadDir, plan, *error, drops);
    return fail(*error);
  }
  // A cancellation by the caller can skip entries without any failure: not a success.
  if (cancel.stop_requested()) {
    keepWhatCanGoOn(downloadDir, plan, canceledError(), drops);
    return fail(canceledError());
  }

  progress(Progress{.Done = planned.Total,
                    .Total = planned.Total,
                    .Files = planned.Files,
                    .Reused = reused.load(std::memory_order_relaxed)});
  drops.note("download folder not removed", os::removeAll(downloadDir));
  // The record vouches for the files it names: their bytes reach the disk before it does.
  if (!plan.empty()) {
    if (auto synced = os::syncFiles(Dir, targetsOf(*this, plan)); !synced) return synced;
  }
  removeDropped(*this, record, manifest, drops);
  return writeState(manifest);
}

}  // namespace morvane
