// Reading a blob's chunk index from the site the way its version allows: a version 2 index
// by Range, its head and chunk table first and later only the sub-chunk tables of the
// chunks the seeds lack; a version 1 index (or a site that answers no range of it) whole.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "release/chunk_index.hpp"
#include "release/fine_index.hpp"
#include "release/fine_pieces.hpp"
#include "release/manifest.hpp"

namespace morvane {

struct SiteIndex {
  ChunkIndex chunks;                  // a version 1 index (a version 2 one's chunks are in Fine)
  std::optional<FineIndexHead> fine;  // a version 2 index's head, whose tables can be read
  std::string url;                    // where the index is
};

// The index of `file`'s blob from `site`, or nothing when there is none to use (as
// fetchChunkIndex says). Takes no more than fineIndexHeadMaxBytes for a version 2 head and
// chunkIndexMaxBytes for an index read whole.
std::optional<SiteIndex> fetchSiteIndex(HttpClient& client, std::string_view site, const File& file,
                                        std::stop_token stop);

// Most ranges asked in one request. A part of a multipart answer costs about 90 bytes of
// headers, a request of its own about 265 and a round trip.
inline constexpr size_t rangesPerRequest = 64;

// What the site has shown of its ranges in this attempt.
struct RangeState {
  bool multi = true;   // several ranges in one request are still asked
  bool tables = true;  // its ranges of the index gave tables that decode
};

// The sub-chunk tables of the chunks in `runs` (ascending), read by Range from the index at
// `url`: tables[i] is chunk runs.front().first + i's. Runs whose tables lie close together
// are read as one range. While state.multi holds, up to rangesPerRequest ranges go in one
// request; a site that answers such a request with anything but exactly the parts asked
// clears it, and is asked one range a request from then on (the caller's later requests
// included). A table that could not be read or does not decode stays empty (its chunk is
// then fetched whole), and so do the rest, now and in later calls (state.tables), once the
// site answered one request wrongly.
SubTables fetchSubTables(HttpClient& client, const std::string& url, const FineIndexHead& head,
                         const std::vector<ChunkRun>& runs, RangeState& state,
                         std::stop_token stop);

}  // namespace morvane
