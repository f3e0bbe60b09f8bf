/*
 * Cuts old files with the index's own chunking parameters and looks each resulting chunk up by
 * digest among the index's chunks. One pair of templates serves both index kinds; the public
 * overloads only pick out the parameters and the chunk list. The sampling question reads a few
 * stretches and stops at the first match, while the full search walks the seeds in order and fills
 * one span per index chunk. Both cut a walk short by returning an error from the chunk callback.
 */
#include "release/seed_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "os/os.hpp"

namespace morvane {
namespace {

// The index's chunks in the order of their digests, each by its place in the index, so a
// seed's chunk finds every place it fills by one search; 4 bytes a chunk, not a digest's 36.
using DigestOrder = std::vector<uint32_t>;

// Equal digests are ordered by place, so repeats stand side by side in index order: digests B, A,
// B give 1, 0, 2. Places are 32-bit, so an index can't hold more than 2^32 chunks.
template <typename Entries>
DigestOrder byDigest(const Entries& chunks) {
  DigestOrder order(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::tie(chunks[a].digest, a) < std::tie(chunks[b].digest, b);
  });
  return order;
}

// Both index kinds: `chunks` entries with a length and a digest, cut by `params`.
template <typename Entries>
std::vector<SeedSpan> findChunks(const ChunkParams& params, const Entries& chunks,
                                 const std::vector<std::string>& seeds,
                                 const std::stop_token& stop) {
  std::vector<SeedSpan> spans(chunks.size());
  const DigestOrder places = byDigest(chunks);
  // Counts index chunks, not distinct digests, so repeats must each be filled before it reaches
  // zero. An empty index starts at zero and no seed is read.
  size_t missing = spans.size();
  const Error enough = makeError(errc::canceled, "every chunk found");
  for (size_t seed = 0; seed < seeds.size() && missing > 0 && !stop.stop_requested(); ++seed) {
    // A seed that breaks off mid-way still gave the chunks before the break.
    (void)forEachChunkOfFile(params, seeds[seed], [&](const Chunk& chunk) -> Status {
      if (stop.stop_requested()) return fail(enough);
      auto at = std::lower_bound(places.begin(), places.end(), chunk.digest,
                                 [&](uint32_t place, const Sha256Digest& digest) {
                                   return chunks[place].digest < digest;
                                 });
      // For digests B, A, B a seed chunk B lands on the first B and fills places 0 and 2 in one
      // pass. A filled span is left alone, so the earliest seed and offset win and missing drops
      // once per span.
      for (; at != places.end() && chunks[*at].digest == chunk.digest; ++at) {
        SeedSpan& span = spans[*at];
        if (span.found() || chunks[*at].length != chunk.bytes.size()) continue;
        span = {static_cast<int>(seed), chunk.offset};
        --missing;
      }
      if (missing == 0) return fail(enough);
      return {};
    });
  }
  return spans;
}

template <typename Entries>
bool mayShare(const ChunkParams& params, const Entries& chunks,
              const std::vector<std::string>& seeds, const std::stop_token& stop,
              const SeedSampling& sampling) {
  const DigestOrder places = byDigest(chunks);
  const Error found = makeError(errc::canceled, "a chunk of the blob");
  for (const std::string& path : seeds) {
    auto info = os::lstatFile(path);
    auto file = os::File::openRead(path);
    if (!info || !info->isRegular || !file) continue;
    // Answered without reading, so true can mean just that a full scan is cheap enough.
    if (info->size < sampling.wholeBelow) return true;
    for (int k = 0; k < sampling.stretches && !stop.stop_requested(); ++k) {
      // Dividing before multiplying keeps the product within the file's size. With the default
      // sampling a 320 MiB seed gets a stretch every 10 MiB, at most 32 MiB read in all.
      int64_t at = info->size / sampling.stretches * k;
      const int64_t end = std::min(info->size, at + sampling.stretchBytes);
      const ReadFunc read = [&](std::span<char> buffer) -> Result<size_t> {
        const auto left = static_cast<size_t>(end - at);
        auto got = file->readAt(at, buffer.first(std::min(buffer.size(), left)));
        if (got) at += static_cast<int64_t>(*got);
        return got;
      };
      auto walked = forEachChunk(params, read, [&](const Chunk& chunk) -> Status {
        auto hit = std::lower_bound(places.begin(), places.end(), chunk.digest,
                                    [&](uint32_t place, const Sha256Digest& digest) {
                                      return chunks[place].digest < digest;
                                    });
        if (hit != places.end() && chunks[*hit].digest == chunk.digest) return fail(found);
        return {};
      });
      // The canceled code marks a match from the callback; a walk that failed with another code
      // falls through to the next stretch.
      if (!walked && is(walked.error(), errc::canceled)) return true;
    }
  }
  return false;
}

}  // namespace

bool seedsMayShare(const ChunkIndex& index, const std::vector<std::string>& seeds,
                   std::stop_token stop, const SeedSampling& sampling) {
  return mayShare(index.params, index.chunks, seeds, stop, sampling);
}

bool seedsMayShare(const FineIndexHead& head, const std::vector<std::string>& seeds,
                   std::stop_token stop, const SeedSampling& sampling) {
  return mayShare(head.params, head.chunks, seeds, stop, sampling);
}

std::vector<SeedSpan> findInSeeds(const ChunkIndex& index, const std::vector<std::string>& seeds,
                                  std::stop_token stop) {
  return findChunks(index.params, index.chunks, seeds, stop);
}

std::vector<SeedSpan> findInSeeds(const FineIndexHead& head, const std::vector<std::string>& seeds,
                                  std::stop_token stop) {
  return findChunks(head.params, head.chunks, seeds, stop);
}

}  // namespace morvane
