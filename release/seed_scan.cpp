#include "release/seed_scan.hpp"

#include <algorithm>
#include <utility>

namespace morvane {
namespace {

// The index's chunks sorted by digest, each with its place in the index, so a seed's
// chunk finds every place it fills by one search.
using DigestPlaces = std::vector<std::pair<Sha256Digest, uint32_t>>;

DigestPlaces byDigest(const ChunkIndex& index) {
  DigestPlaces places;
  places.reserve(index.Chunks.size());
  for (size_t i = 0; i < index.Chunks.size(); ++i) {
    places.emplace_back(index.Chunks[i].Digest, static_cast<uint32_t>(i));
  }
  std::sort(places.begin(), places.end());
  return places;
}

}  // namespace

std::vector<SeedSpan> findInSeeds(const ChunkIndex& index, const std::vector<std::string>& seeds,
                                  std::stop_token stop) {
  std::vector<SeedSpan> spans(index.Chunks.size());
  const DigestPlaces places = byDigest(index);
  size_t missing = spans.size();
  const Error enough = makeError(errc::canceled, "every chunk found");
  for (size_t seed = 0; seed < seeds.size() && missing > 0 && !stop.stop_requested(); ++seed) {
    // A seed that breaks off mid-way still gave the chunks before the break.
    (void)forEachChunkOfFile(index.Params, seeds[seed], [&](const Chunk& chunk) -> Status {
      if (stop.stop_requested()) return fail(enough);
      auto at = std::lower_bound(
          places.begin(), places.end(), chunk.Digest,
          [](const auto& place, const Sha256Digest& digest) { return place.first < digest; });
      for (; at != places.end() && at->first == chunk.Digest; ++at) {
        SeedSpan& span = spans[at->second];
        if (span.found() || index.Chunks[at->second].Length != chunk.Bytes.size()) continue;
        span = {static_cast<int>(seed), chunk.Offset};
        --missing;
      }
      if (missing == 0) return fail(enough);
      return {};
    });
  }
  return spans;
}

}  // namespace morvane
