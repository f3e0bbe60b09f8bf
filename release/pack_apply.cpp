#include "release/pack_apply.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "os/os.hpp"
#include "release/chunk_index.hpp"
#include "release/pack_fetch.hpp"
#include "release/part_file.hpp"
#include "release/site.hpp"

namespace morvane {
namespace {

// A range is one request; a whole pack is about 16 MiB and never more than 32.
constexpr int64_t maxRangeBytes = int64_t{32} << 20;
// Several ranges in one request, once the site has shown it answers them.
constexpr size_t maxRangesPerRequest = 64;
constexpr int64_t maxBatchBytes = int64_t{16} << 20;

bool packable(const File& file) { return file.Size > 0 && file.Size < chunkIndexMinBlobSize; }

// Runs job(i) for every i below `count` on `workers` threads, in order of i, none once
// `stop` is requested.
void forEach(size_t count, size_t workers, std::stop_token stop,
             const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::vector<std::jthread> threads;
  for (size_t w = 0; w < std::min(workers, count); ++w) {
    threads.emplace_back([&] {
      for (size_t i = next.fetch_add(1); i < count && !stop.stop_requested();
           i = next.fetch_add(1)) {
        job(i);
      }
    });
  }
}

}  // namespace

std::vector<bool> fetchFromPacks(const Updater& updater, std::stop_token stop,
                                 const ValidatedManifest& validated, const std::vector<File>& plan,
                                 std::span<const ContentDigest> digests,
                                 std::atomic<int64_t>& counter, const std::string& downloadDir,
                                 size_t workers, const PlaceFunc& place, DropLog* drops) {
  const Manifest& manifest = validated;
  std::vector<bool> placed(plan.size(), false);
  // One byte per entry, so that workers placing files at once never share a word.
  std::vector<char> done(plan.size(), 0);
  std::vector<const File*> wanted;
  for (const File& file : plan) {
    if (packable(file)) wanted.push_back(&file);
  }
  // Each index is a request of its own: with few small files their blobs cost less.
  if (manifest.Packs.empty() || wanted.size() <= 2 * manifest.Packs.size()) return placed;

  // A pack holds distinct files of this release: that bounds what an index may take.
  std::unordered_set<std::string_view> smallDigests;
  for (const File& file : manifest.Files) {
    if (packable(file)) smallDigests.insert(file.SHA256);
  }
  const auto maxEntries = static_cast<int64_t>(smallDigests.size());
  const auto client = updater.HTTPClient();
  const std::vector<ContentDigest> packDigests = validated.packDigests();
  std::vector<std::optional<PackIndex>> indexes(packDigests.size());
  forEach(packDigests.size(), workers, stop, [&](size_t i) {
    auto response = getWholeIfOk(*client, indexAddress(updater.Site, packDigests[i].hex()), stop,
                                 packIndexMaxBytes(maxEntries));
    if (!response || response->code != 200 || response->truncated) return;
    if (auto index = decodePackIndex(response->body, maxEntries)) indexes[i] = std::move(*index);
  });
  std::vector<IndexedPack> packs;
  for (size_t i = 0; i < indexes.size(); ++i) {
    std::optional<PackIndex>& index = indexes[i];
    if (index.has_value()) {
      packs.push_back(IndexedPack{packDigests[i].hex(), std::move(*index)});
    }
  }

  const std::vector<PackRange> ranges = planPackRanges(wanted, packs, maxRangeBytes);
  const auto partPathOf = [&](const File& file) {
    return os::joinPath(downloadDir,
                        partFileName(digests[static_cast<size_t>(&file - plan.data())].hex()));
  };
  const auto placeAll = [&](const std::vector<const File*>& delivered) {
    if (delivered.empty()) return;
    std::vector<std::string> parts;
    parts.reserve(delivered.size());
    for (const File* file : delivered) parts.push_back(partPathOf(*file));
    // The files are on the disk before any is renamed over a game file. One flush for the
    // request's files: an fsync each would cost more than the small files' transfer. When
    // it fails, none is put in place.
    const bool flushed = os::syncFiles(downloadDir, parts).has_value();
    for (size_t i = 0; i < delivered.size(); ++i) {
      const File* file = delivered[i];
      if (flushed && place(*file, parts[i])) {
        done[static_cast<size_t>(file - plan.data())] = 1;
      } else {
        // Its own download tries again and reports what stands in the way.
        counter.fetch_sub(file->Size, std::memory_order_relaxed);
        noteDropped(drops, "temporary file not removed", os::removeFile(parts[i]));
      }
    }
  };

  // Several ranges a request only once the site proved it answers them exactly: the first
  // such request is asked alone; any other answer, then or later, means single ranges for
  // the rest of this run. What a batch did not deliver is asked once more, range by range.
  const auto batches = batchPackRanges(ranges, maxRangesPerRequest, maxBatchBytes);
  std::vector<const File*> left;
  std::mutex leftLock;
  std::atomic<bool> multi{true};
  const auto fetchBatch = [&](size_t i) {
    const auto batch = batches[i];
    if (batch.size() < 2 || !multi.load()) {
      const std::scoped_lock lock(leftLock);
      for (const PackRange& range : batch) {
        for (const PackedFile& packed : range.files) left.push_back(packed.file);
      }
      return;
    }
    PackRangesOutcome outcome =
        fetchPackRanges(*client, stop, blobAddress(updater.Site, batch.front().pack), batch,
                        partPathOf, counter, drops);
    if (!outcome.proven) multi = false;
    placeAll(outcome.delivered);
    const std::scoped_lock lock(leftLock);
    left.insert(left.end(), outcome.left.begin(), outcome.left.end());
  };
  size_t probed = 0;
  while (probed < batches.size() && batches[probed].size() < 2) fetchBatch(probed++);
  if (probed < batches.size()) fetchBatch(probed++);
  forEach(batches.size() - probed, workers, stop, [&](size_t i) { fetchBatch(probed + i); });

  // Adjacent files left over share a range again.
  const std::vector<PackRange> singles = planPackRanges(left, packs, maxRangeBytes);
  // A site that ignored a range or sent other bytes than asked is asked for no more.
  std::atomic<bool> faulted{false};
  forEach(singles.size(), workers, stop, [&](size_t i) {
    if (faulted.load()) return;
    PackRangeOutcome outcome =
        fetchPackRange(*client, stop, blobAddress(updater.Site, singles[i].pack), singles[i],
                       partPathOf, counter, drops);
    if (outcome.rangesFaulted) faulted = true;
    placeAll(outcome.delivered);
  });
  for (size_t i = 0; i < plan.size(); ++i) placed[i] = done[i] != 0;
  return placed;
}

}  // namespace morvane
