#include "tools/morvane-release/publish.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "os/os.hpp"
#include "release/trailer.hpp"
#include "tools/morvane-release/blob_store.hpp"
#include "tools/morvane-release/chunk_indexes.hpp"
#include "tools/morvane-release/game_files.hpp"
#include "tools/morvane-release/installable.hpp"
#include "tools/morvane-release/live_release.hpp"
#include "tools/morvane-release/packs.hpp"
#include "tools/morvane-release/parallel_for.hpp"
#include "tools/morvane-release/progress_meter.hpp"
#include "tools/morvane-release/signing_key.hpp"
#include "tools/morvane-release/site_layout.hpp"
#include "tools/morvane-release/site_lock.hpp"
#include "tools/morvane-release/windows_names.hpp"

namespace morvane::tool {
namespace {

// Large enough that a big file costs few system calls, small enough to stay in the
// cache between the read, the digest and the write.
constexpr size_t bufferSize = size_t{1} << 20;

std::unexpected<Error> refuse(std::string what) {
  return fail(makeError(errc::invalid_argument, std::move(what)));
}

bool inside(const std::string& inner, const std::string& outer) {
  return inner == outer ||
         (inner.starts_with(outer) && (outer.ends_with('/') || inner[outer.size()] == '/'));
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the site's current releases say about each path, to guess which files are
// unchanged: those are hashed first and copied only if the guess was wrong, so that
// publishing an unchanged folder again writes no blob at all.
class PreviousReleases {
 public:
  explicit PreviousReleases(const std::string& site) {
    auto names = os::listDir(manifestDir(site));
    if (!names) return;
    for (const auto& name : *names) {
      std::string channel;
      if (!channelOfManifestFile(name, &channel)) continue;
      auto body = os::readFile(manifestFile(site, channel));
      if (!body) continue;
      auto manifest = decodeManifest(*body);
      if (!manifest) continue;
      for (auto& file : manifest->Files) known_[file.Path].push_back(std::move(file));
      for (auto& pack : manifest->Packs) {
        if (ValidHash(pack)) packs_.push_back(std::move(pack));
      }
    }
  }

  // The packs the site's current releases name.
  const std::vector<std::string>& packs() const noexcept { return packs_; }

  // Whether a current release lists `path` with `size` and its blob is in `store`.
  bool likelyStored(const std::string& path, int64_t size, const BlobStore& store) const {
    const auto found = known_.find(path);
    if (found == known_.end()) return false;
    for (const auto& file : found->second) {
      if (file.Size == size && ValidHash(file.SHA256) && store.has(file.SHA256, size)) return true;
    }
    return false;
  }

 private:
  std::unordered_map<std::string, std::vector<File>> known_;
  std::vector<std::string> packs_;
};

// Reads a launcher build and makes sure it is bare: the self-update appends the running
// launcher's own site settings to what it downloads, and the manifest's digest is that
// of the bare build.
Result<File> launcherEntry(const std::string& path) {
  auto bytes = os::readFile(path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto split = SplitConfig(*bytes);
  if (split) {
    return refuse("the launcher " + quoted(path) + " is stamped with the site " +
                  quoted(split->config.Site) + "; publish the bare build");
  }
  if (!is(split.error(), errc::no_trailer)) {
    return refuse("the launcher " + quoted(path) +
                  " ends in damaged site settings; publish the bare build");
  }
  return File{baseName(path), 0, ""};
}

struct Job {
  std::string diskPath;
  std::string releasePath;
  int64_t size = 0;
};

class Storer {
 public:
  Storer(BlobStore& store, const PreviousReleases& previous, ProgressMeter& meter)
      : store_(store), previous_(previous), meter_(meter) {}

  Result<BlobStore::Stored> store(const Job& job, std::span<char> buffer) {
    if (previous_.likelyStored(job.releasePath, job.size, store_)) {
      auto digest = hashFileWith(job.diskPath, buffer, &meter_.bytes());
      if (!digest) return fail(std::move(digest.error()));
      if (store_.has(digest->SHA256, digest->Size)) {
        return BlobStore::Stored{std::move(digest->SHA256), digest->Size, false};
      }
      // The file changed after all: it is read again below, copied as it is then.
      meter_.bytes().fetch_sub(digest->Size, std::memory_order_relaxed);
    }
    return store_.put(job.diskPath, buffer, &meter_.bytes());
  }

 private:
  BlobStore& store_;
  const PreviousReleases& previous_;
  ProgressMeter& meter_;
};

Status checkOptions(const PublishOptions& options) {
  auto channel = checkChannel(options.channel);
  if (!channel) return channel;
  if (options.version.empty()) return refuse("the version must not be empty");
  const std::string game = os::absolutePath(options.gameDir);
  const std::string site = os::absolutePath(options.siteDir);
  // The blob store inside the game (GAME_DIR being SITE_DIR/game, say) would be walked by
  // the next publish as game files.
  if (inside(site, game) || inside(blobsDir(site), game) || inside(manifestDir(site), game)) {
    return refuse("the site folder " + quoted(options.siteDir) +
                  " would keep its files inside the game folder " + quoted(options.gameDir) +
                  "; they would be published as part of the game");
  }
  return {};
}

Status checkExecutable(const std::vector<GameFile>& files, const std::string& executable) {
  for (const auto& file : files) {
    if (file.path == executable) return {};
  }
  return refuse("the executable " + quoted(executable) +
                " is not a file of the game folder (give its path inside the folder, "
                "with \"/\" between folders, e.g. \"bin/game.exe\")");
}

// Every big blob gets its chunk index before a manifest can name the blob, so a launcher
// that finds the blob finds its index too (or none, for a site of an older tool).
Result<int64_t> writeIndexes(const std::string& site, const std::vector<BlobStore::Stored>& stored,
                             unsigned workers) {
  std::vector<std::string> digests;
  std::set<std::string> seen;
  for (const auto& blob : stored) {
    if (indexed(blob.size) && seen.insert(blob.sha256).second) digests.push_back(blob.sha256);
  }
  std::atomic<int64_t> written{0};
  std::optional<Error> firstError;
  std::mutex errorMutex;
  parallelFor(digests.size(), workers, [&](size_t index, unsigned /*worker*/) {
    auto result = writeIndex(site, digests[index]);
    if (!result) {
      const std::lock_guard held(errorMutex);
      if (!firstError) firstError = std::move(result.error());
      return false;
    }
    written.fetch_add(*result ? 1 : 0, std::memory_order_relaxed);
    return true;
  });
  if (firstError) return fail(std::move(*firstError));
  return written.load();
}

// A release the launcher would refuse is no release: the rule is asked before a byte is
// copied, on the paths, sizes and version as they will be published. The digests are
// ours to compute and stand in as zeros until then.
Status checkRuleUpFront(const PublishOptions& options, const std::vector<GameFile>& files) {
  Manifest draft;
  draft.Version = options.version;
  draft.Executable = options.executable;
  draft.Files.reserve(files.size());
  for (const auto& file : files)
    draft.Files.push_back(File{file.path, file.size, std::string(64, '0')});
  return checkInstallable(draft);
}

}  // namespace

Result<PublishReport> publish(const PublishOptions& options) {
  auto checked = checkOptions(options);
  if (!checked) return fail(std::move(checked.error()));

  // Loaded before any work, so that a wrong key costs nothing.
  std::optional<SigningKey> signingKey;
  if (!options.signKey.empty()) {
    auto loaded = SigningKey::load(options.signKey);
    if (!loaded) return fail(std::move(loaded.error()));
    signingKey = std::move(*loaded);
  }

  std::optional<File> launcher;
  if (!options.launcher.empty()) {
    auto entry = launcherEntry(options.launcher);
    if (!entry) return fail(std::move(entry.error()));
    launcher = std::move(*entry);
  }

  auto files = listGameFiles(options.gameDir);
  if (!files) return fail(std::move(files.error()));
  auto executable = checkExecutable(*files, options.executable);
  if (!executable) return fail(std::move(executable.error()));
  if (Status rule = checkRuleUpFront(options, *files); !rule) return fail(std::move(rule.error()));

  std::vector<Job> jobs;
  jobs.reserve(files->size() + 1);
  int64_t totalBytes = 0;
  for (const auto& file : *files) {
    jobs.push_back(Job{file.diskPath, file.path, file.size});
    totalBytes += file.size;
  }
  if (launcher) jobs.push_back(Job{options.launcher, "", 0});

  auto lock = SiteLock::take(options.siteDir);
  if (!lock) return fail(std::move(lock.error()));
  BlobStore store(blobsDir(options.siteDir));
  for (const auto& dir : {store.dir(), manifestDir(options.siteDir)}) {
    auto made = os::makeDirs(dir);
    if (!made) return fail(std::move(made.error()));
  }
  const PreviousReleases previous(options.siteDir);

  std::vector<BlobStore::Stored> stored(jobs.size());
  std::optional<Error> firstError;
  std::mutex errorMutex;
  const unsigned workers = options.workers > 0 ? options.workers : defaultWorkers();
  std::vector<std::unique_ptr<char[]>> buffers(workers);
  {
    ProgressMeter meter("publishing", totalBytes, static_cast<int64_t>(jobs.size()));
    Storer storer(store, previous, meter);
    parallelFor(jobs.size(), workers, [&](size_t index, unsigned worker) {
      auto& buffer = buffers[worker];
      if (!buffer) buffer.reset(new char[bufferSize]);
      auto result = storer.store(jobs[index], std::span<char>(buffer.get(), bufferSize));
      meter.files().fetch_add(1, std::memory_order_relaxed);
      if (!result) {
        const std::lock_guard held(errorMutex);
        if (!firstError) firstError = std::move(result.error());
        return false;
      }
      stored[index] = std::move(*result);
      return true;
    });
  }
  if (firstError) return fail(std::move(*firstError));
  auto indexes = writeIndexes(options.siteDir, stored, workers);
  if (!indexes) return fail(std::move(indexes.error()));

  PublishReport report;
  report.indexesWritten = *indexes;
  Manifest& manifest = report.manifest;
  manifest.Version = options.version;
  manifest.PublishedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  manifest.Channel = options.channel;
  manifest.Executable = options.executable;
  manifest.Files.reserve(files->size());
  std::vector<std::string> paths;
  paths.reserve(files->size());
  for (const auto& file : *files) paths.push_back(file.path);
  report.warnings = windowsNameWarnings(paths);
  for (size_t i = 0; i < jobs.size(); ++i) {
    report.blobsWritten += stored[i].written ? 1 : 0;
    report.bytesWritten += stored[i].written ? stored[i].size : 0;
    if (i < files->size()) {
      manifest.Files.push_back(File{jobs[i].releasePath, stored[i].size, stored[i].sha256});
    }
  }
  if (launcher) {
    launcher->Size = stored.back().size;
    launcher->SHA256 = stored.back().sha256;
    manifest.Launcher = std::move(launcher);
  }
  // After the chunk indexes, so that a pack whose bytes happen to be a big file's never
  // takes that file's index name.
  auto packs = writePacks(options.siteDir, planPacks(manifest.Files, options.packRule),
                          previous.packs(), workers);
  if (!packs) return fail(std::move(packs.error()));
  manifest.Packs = std::move(packs->digests);
  report.packsWritten = packs->written;

  if (Status rule = checkInstallable(manifest); !rule) {
    return fail(std::move(rule.error()));
  }
  auto text = encodeManifest(manifest, true);
  if (!text) return fail(std::move(text.error()));
  *text += "\n";
  std::string signature;
  if (signingKey) {
    auto made = signingKey->sign(*text);
    if (!made) return fail(std::move(made.error()));
    signature = std::move(*made);
  }
  if (options.sync) {
    auto synced = os::syncFiles(store.dir(), {});
    if (!synced) return fail(std::move(synced.error()));
  }
  auto live = putLive(options.siteDir, options.channel, *text,
                      signingKey ? std::optional<std::string>(std::move(signature)) : std::nullopt);
  if (!live) return fail(std::move(live.error()));
  report.manifestPath = std::move(live->manifestPath);
  report.signaturePath = std::move(live->signaturePath);
  return report;
}

}  // namespace morvane::tool
