#include "release/fine_fetch.hpp"

#include <utility>

#include "release/index_fetch.hpp"
#include "release/messages.hpp"
#include "release/site.hpp"

namespace morvane {
namespace {

// Tables of two runs this close are read as one range: a request's headers cost about as
// much as this many bytes of tables between them.
constexpr int64_t mergeGap = 2048;

// The body of a 206 for exactly `range`, and nothing else: another answer (a 200 carrying
// the whole index, an error) leaves it empty. Never takes more than the range's bytes.
class RangeBody final : public ResponseSink {
 public:
  explicit RangeBody(ByteRange range) : range_(range) {}

  Status status(int code, std::string_view reason, int64_t) override {
    code_ = code;
    if (code != 206) return fail(makeError(errc::bad_status, statusLine(code, reason)));
    return {};
  }
  Status data(std::span<const char> chunk) override {
    if (static_cast<int64_t>(body_.size() + chunk.size()) > range_.size()) {
      return fail(makeError(errc::corrupt_file, release_messages::chunkIndexTooLong()));
    }
    body_.append(chunk.data(), chunk.size());
    return {};
  }

  int code() const noexcept { return code_; }
  // The range's bytes when the answer held exactly them.
  std::optional<std::string> take(const Status& got) {
    if (!got || code_ != 206 || static_cast<int64_t>(body_.size()) != range_.size()) return {};
    return std::move(body_);
  }

 private:
  ByteRange range_;
  int code_ = 0;
  std::string body_;
};

struct RangeAnswer {
  int code = 0;                      // 0: no answer
  std::optional<std::string> bytes;  // the range's, when the site sent exactly them
};

RangeAnswer getRange(HttpClient& client, const std::string& url, ByteRange range,
                     std::stop_token stop) {
  RangeBody body(range);
  const Status got = client.getRange(url, range, std::move(stop), body);
  return {body.code(), body.take(got)};
}

}  // namespace

std::optional<SiteIndex> fetchSiteIndex(HttpClient& client, std::string_view site, const File& file,
                                        std::stop_token stop) {
  std::string url = indexAddress(site, file.SHA256);
  const RangeAnswer first =
      getRange(client, url, {0, static_cast<int64_t>(fineIndexHeadBytes) - 1}, stop);
  if (first.code == 404 || (first.code == 0 && stop.stop_requested())) return std::nullopt;
  if (first.bytes) {
    if (auto length = fineIndexHeadLength(*first.bytes, file.Size)) {
      const RangeAnswer table = getRange(client, url, {0, *length - 1}, stop);
      if (!table.bytes) return std::nullopt;
      auto head = decodeFineIndexHead(*table.bytes, file.Size);
      if (!head) return std::nullopt;
      ChunkIndex chunks = topLevel(*head);
      return SiteIndex{std::move(chunks), std::move(*head), std::move(url)};
    }
  }
  // Version 1, or a site that answers no range of the index: it is read whole.
  auto index = fetchChunkIndex(client, site, file, std::move(stop));
  if (!index) return std::nullopt;
  return SiteIndex{std::move(*index), std::nullopt, std::move(url)};
}

SubTables fetchSubTables(HttpClient& client, const std::string& url, const FineIndexHead& head,
                         const std::vector<ChunkRun>& runs, std::stop_token stop) {
  SubTables tables(head.Chunks.size());
  for (size_t r = 0; r < runs.size() && !stop.stop_requested();) {
    const size_t first = runs[r].First;
    size_t end = runs[r].End;
    size_t next = r + 1;
    while (next < runs.size() && subTablesSpan(head, end, runs[next].First).Length <= mergeGap) {
      end = runs[next++].End;
    }
    const IndexSpan span = subTablesSpan(head, first, end);
    const RangeAnswer answer =
        getRange(client, url, {span.Offset, span.Offset + span.Length - 1}, stop);
    if (!answer.bytes) break;
    auto read = decodeSubTables(head, first, end, *answer.bytes);
    if (!read) break;
    for (size_t k = r; k < next; ++k) {
      for (size_t i = runs[k].First; i < runs[k].End; ++i) {
        tables[i] = std::move((*read)[i - first]);
      }
    }
    r = next;
  }
  return tables;
}

}  // namespace morvane
