/*
 * Downloads and decodes one blob's chunk index, folding each failure into an empty result so
 * callers have no error to handle.
 */
#include "release/index_fetch.hpp"

#include <string>

#include "release/site.hpp"

namespace morvane {

std::optional<ChunkIndex> fetchChunkIndex(HttpClient& client, std::string_view site,
                                          const File& file, std::stop_token stop) {
  auto answer = getWholeIfOk(client, indexAddress(site, file.SHA256), std::move(stop),
                             chunkIndexMaxBytes(file.Size));
  // A truncated body is dropped before decoding, even with status 200.
  if (!answer || answer->code != 200 || answer->truncated) return std::nullopt;
  auto index = decodeChunkIndex(answer->body, file.Size);
  if (!index) return std::nullopt;
  return std::move(*index);
}

}  // namespace morvane
