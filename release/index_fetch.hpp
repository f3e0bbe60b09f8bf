// The chunk index of a blob, as the site publishes it beside the blob.
#pragma once

#include <optional>
#include <stop_token>
#include <string_view>

#include "net/http.hpp"
#include "release/chunk_index.hpp"
#include "release/manifest.hpp"

namespace morvane {

// The index of `file`'s blob from `site`, or nothing when there is none to use: not
// found, any other answer but 200, no answer, more bytes than any index of the blob's size
// can have (chunkIndexMaxBytes; no more is ever taken), or bytes that do not decode. Each
// of those only means the blob is fetched whole.
std::optional<ChunkIndex> fetchChunkIndex(HttpClient& client, std::string_view site,
                                          const File& file, std::stop_token stop);

}  // namespace morvane
