/*
 * Gathers the digests that must stay from current manifests and publish history, then lists the
 * store folders and removes what is old enough and not among them. The gathering has to finish
 * first, because the sweep takes a digest missing from the set as unused, so a manifest that fails
 * to read or decode ends the run before the first removal. Expired history entries are only noted
 * while gathering and go last, once the sweep has succeeded. A dry run takes the same path and
 * skips just the removals.
 */
#include "tools/morvane-release/prune.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/quote.hpp"
#include "release/manifest.hpp"
#include "tools/morvane-release/publish_history.hpp"
#include "tools/morvane-release/site_layout.hpp"
#include "tools/morvane-release/site_lock.hpp"

namespace morvane::tool {
namespace {

using Digests = std::unordered_set<std::string>;

// A manifest that cannot be read would leave its blobs unknown: nothing is removed then.
Status addDigests(const std::string& path, Digests& digests) {
  auto body = os::readFile(path);
  if (!body) return fail(std::move(body.error()));
  auto manifest = decodeManifest(*body);
  if (!manifest) {
    return fail(makeError(errc::bad_json, quoted(path) +
                                              " does not decode, so what it uses "
                                              "is unknown: " +
                                              manifest.error().message()));
  }
  for (const auto& file : manifest->Files) digests.insert(file.SHA256);
  if (const auto& launcher = manifest->Launcher) digests.insert(launcher->SHA256);
  // A pack and its index share the pack's digest, so both stay while a kept release names it.
  for (const auto& pack : manifest->Packs) digests.insert(pack);
  return {};
}

// Both marks are needed: ".x.tmp-7" matches, "x.tmp-7" and ".x" do not.
bool temporaryName(std::string_view name) {
  return name.starts_with('.') && name.find(".tmp-") != std::string_view::npos;
}

// The state of one run: collect fills the digests to keep and the expired history, sweep and
// trimHistory then act on them. It holds the options by reference, so they must outlive it.
class Pruner {
 public:
  Pruner(const PruneOptions& options, os::TimePoint now)
      : options_(options), site_(options.siteDir), cutoff_(now - options.grace) {}

  Status collect(PruneReport& report) {
    // Current manifests, and when each went live. publish records the release it replaces
    // when a channel's history begins, so only a channel without any history (its
    // manifest put there by other means) may have replaced a release nobody recorded, no
    // later than its manifest's time.
    std::map<std::string, os::TimePoint> unrecordedSince;
    auto names = os::listDir(manifestDir(site_));
    // A missing manifest folder means no current release. Other listing errors end the run, since
    // manifests left unseen would leave their blobs unprotected.
    if (!names && !is(names.error(), std::errc::no_such_file_or_directory)) {
      return fail(std::move(names.error()));
    }
    for (const auto& name : names ? *names : std::vector<std::string>{}) {
      std::string channel;
      if (!channelOfManifestFile(name, &channel)) continue;
      const std::string path = manifestFile(site_, channel);
      auto added = addDigests(path, keep_);
      if (!added) return added;
      auto info = os::statFile(path);
      if (info) unrecordedSince[channel] = info->modTime;
    }

    auto history = readHistory(site_);
    if (!history) return fail(std::move(history.error()));
    std::map<std::string, std::vector<PastRelease>> byChannel;
    // Grouping keeps the order of readHistory within a channel, and the loop below takes a higher
    // index as the newer release.
    for (auto& release : *history) byChannel[release.channel].push_back(std::move(release));
    for (const auto& [channel, releases] : byChannel) {
      unrecordedSince.erase(channel);
      const size_t count = releases.size();
      for (size_t i = 0; i < count; ++i) {
        // With 5 releases and keep at 3, indexes 2, 3 and 4 are recent (2 + 3 >= 5) and index 1 is
        // not. Adding on the left avoids count - keep, which would wrap below zero for a channel
        // with fewer releases than keep.
        const bool recent = i + static_cast<size_t>(options_.keep) >= count;
        // A release was in players' hands until the next one of its channel.
        const bool replacedLately = i + 1 < count && releases[i + 1].publishedAt > cutoff_;
        if (recent || replacedLately) {
          auto added = addDigests(releases[i].path, keep_);
          if (!added) return added;
        } else {
          expiredHistory_.push_back(releases[i].path);
        }
      }
    }
    for (const auto& [channel, since] : unrecordedSince) {
      // One such channel holds back every blob, as the unrecorded release could use any of them. A
      // manifest older than the grace period no longer matters: whatever it replaced was replaced
      // before the cutoff.
      if (since > cutoff_) {
        report.keptEverythingBecause =
            "the " +
            (channel.empty() ? std::string("default release") : "channel " + quoted(channel)) +
            " has no history from before " + historyStamp(since) +
            ", so an older release may still be downloading";
      }
    }
    return {};
  }

  // A blob's chunk index goes with it: the index folder is swept by the same rule.
  Status sweep(PruneReport& report) {
    // Kept files are counted for the blob folder only, so a blob and the index of the same digest
    // count once.
    auto blobs = sweepStore(blobsDir(site_), blobRoute, report, true);
    if (!blobs) return blobs;
    auto indexes = sweepStore(indexDir(site_), indexRoute, report, false);
    if (!indexes) return indexes;
    return sweepTemporaries(manifestDir(site_), "api/v1/game/", report);
  }

  Status sweepStore(const std::string& dir, std::string_view route, PruneReport& report,
                    bool countKept) {
    auto names = os::listDir(dir);
    if (!names) {
      if (is(names.error(), std::errc::no_such_file_or_directory)) return {};
      return fail(std::move(names.error()));
    }
    // Holding blobs back does not hold back temporary files: those still go once they are past the
    // cutoff.
    const bool blobsMayGo = report.keptEverythingBecause.empty();
    for (const auto& name : *names) {
      const bool temporary = temporaryName(name);
      if (!temporary && !ValidHash(name)) continue;  // not the store's: not ours to judge
      if (!temporary && keep_.contains(name)) {
        report.blobsKept += countKept ? 1 : 0;
        continue;
      }
      const std::string path = os::joinPath(dir, name);
      auto info = os::lstatFile(path);
      if (!info) continue;  // gone meanwhile
      // Age protects unnamed files too: publish stores blobs before the manifest that names them,
      // so a young one may come from a publish that stopped in between.
      if (info->modTime > cutoff_ || (!temporary && !blobsMayGo)) {
        if (!temporary && countKept) ++report.blobsKept;
        continue;
      }
      if (!options_.dryRun) {
        auto removed = os::removeFile(path);
        if (!removed) return removed;
      }
      // The route loses its first character so that the report holds a site-relative path.
      report.removed.push_back(std::string(route.substr(1)) + name);
      report.bytesFreed += info->size;
    }
    return {};
  }

  // Runs only when no blobs were held back. In a dry run the entries are counted but stay.
  Status trimHistory(PruneReport& report) {
    for (const auto& path : expiredHistory_) {
      if (!options_.dryRun) {
        auto removed = os::removeFile(path);
        if (!removed) return removed;
      }
      ++report.historyRemoved;
    }
    return {};
  }

 private:
  // Leftovers of a manifest write that was cut short.
  Status sweepTemporaries(const std::string& dir, const std::string& label, PruneReport& report) {
    auto names = os::listDir(dir);
    if (!names) return {};
    for (const auto& name : *names) {
      // Manifests share this folder, so anything without a temporary name is passed over whatever
      // its age.
      if (!temporaryName(name)) continue;
      const std::string path = os::joinPath(dir, name);
      auto info = os::lstatFile(path);
      if (!info || info->modTime > cutoff_) continue;
      if (!options_.dryRun) {
        auto removed = os::removeFile(path);
        if (!removed) return removed;
      }
      report.removed.push_back(label + name);
      report.bytesFreed += info->size;
    }
    return {};
  }

  const PruneOptions& options_;
  std::string site_;
  // Files modified after this moment stay. It is fixed once, so the whole run measures age against
  // the same time.
  os::TimePoint cutoff_;
  Digests keep_;
  std::vector<std::string> expiredHistory_;
};

}  // namespace

Result<PruneReport> prune(const PruneOptions& options) {
  // With 0, even the newest history entry of a channel could expire, and a negative value would
  // become a huge unsigned number in collect.
  if (options.keep < 1) {
    return fail(makeError(errc::invalid_argument, "--keep must be at least 1"));
  }
  auto info = os::statFile(options.siteDir);
  if (!info) return fail(std::move(info.error()));
  // Held until the function returns. publish takes the same lock before it stores blobs, so none
  // can appear between reading the manifests and sweeping.
  auto lock = SiteLock::take(options.siteDir);
  if (!lock) return fail(std::move(lock.error()));

  const os::TimePoint now = options.now.value_or(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  PruneReport report;
  Pruner pruner(options, now);
  auto collected = pruner.collect(report);
  if (!collected) return fail(std::move(collected.error()));
  auto swept = pruner.sweep(report);
  if (!swept) return fail(std::move(swept.error()));
  if (report.keptEverythingBecause.empty()) {
    auto trimmed = pruner.trimHistory(report);
    if (!trimmed) return fail(std::move(trimmed.error()));
  }
  // Blobs, indexes and temporary files were appended folder by folder; sorting merges them into
  // one stable order.
  std::sort(report.removed.begin(), report.removed.end());
  return report;
}

}  // namespace morvane::tool
