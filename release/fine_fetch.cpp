#include "release/fine_fetch.hpp"

#include <utility>

#include "net/byteranges_reader.hpp"
#include "release/index_fetch.hpp"
#include "release/messages.hpp"
#include "release/site.hpp"

namespace morvane {
namespace {

// Tables of two runs this close are read as one range: a request's headers cost about as
// much as this many bytes of tables between them, a part's of a multipart answer as this.
constexpr int64_t mergeGap = 2048;
constexpr int64_t partMergeGap = 128;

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

// Runs [r, end) whose tables lie within `gap` bytes of each other: one range of the index.
size_t groupEnd(const FineIndexHead& head, const std::vector<ChunkRun>& runs, size_t r,
                int64_t gap) {
  size_t end = r + 1;
  while (end < runs.size() &&
         subTablesSpan(head, runs[end - 1].end, runs[end].first).length <= gap) {
    ++end;
  }
  return end;
}

struct TableGroup {
  size_t firstRun = 0;
  size_t endRun = 0;
  ByteRange bytes;
};

TableGroup tableGroup(const FineIndexHead& head, const std::vector<ChunkRun>& runs, size_t r,
                      int64_t gap) {
  const size_t end = groupEnd(head, runs, r, gap);
  const IndexSpan span = subTablesSpan(head, runs[r].first, runs[end - 1].end);
  return {r, end, {span.offset, span.offset + span.length - 1}};
}

// Decodes the tables of `group` from its bytes into `tables`; false when they do not decode.
bool storeTables(const FineIndexHead& head, const std::vector<ChunkRun>& runs,
                 const TableGroup& group, std::string_view bytes, SubTables& tables) {
  const size_t first = runs[group.firstRun].first;
  auto read = decodeSubTables(head, first, runs[group.endRun - 1].end, bytes);
  if (!read) return false;
  const size_t base = runs.front().first;
  for (size_t k = group.firstRun; k < group.endRun; ++k) {
    for (size_t i = runs[k].first; i < runs[k].end; ++i) {
      tables[i - base] = std::move((*read)[i - first]);
    }
  }
  return true;
}

// Each part of a multipart answer, held until it ends whole and then decoded into tables.
class TableParts final : public PartSink {
 public:
  TableParts(const FineIndexHead& head, const std::vector<ChunkRun>& runs,
             const std::vector<TableGroup>& groups, SubTables& tables)
      : head_(head), runs_(runs), groups_(groups), tables_(tables) {}

  Status begin(size_t /*part*/) override {
    body_.clear();
    return {};
  }
  Status data(size_t part, std::span<const char> chunk) override {
    if (static_cast<int64_t>(body_.size() + chunk.size()) > groups_[part].bytes.size()) {
      return fail(makeError(errc::corrupt_file, release_messages::chunkIndexTooLong()));
    }
    body_.append(chunk.data(), chunk.size());
    return {};
  }
  Status end(size_t part) override {
    if (!storeTables(head_, runs_, groups_[part], body_, tables_)) {
      return fail(makeError(errc::corrupt_file, release_messages::subTablesUnreadable()));
    }
    body_.clear();
    return {};
  }

 private:
  const FineIndexHead& head_;
  const std::vector<ChunkRun>& runs_;
  const std::vector<TableGroup>& groups_;
  SubTables& tables_;
  std::string body_;
};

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
      return SiteIndex{{}, std::move(*head), std::move(url)};
    }
  }
  // Version 1, or a site that answers no range of the index: it is read whole.
  auto index = fetchChunkIndex(client, site, file, std::move(stop));
  if (!index) return std::nullopt;
  return SiteIndex{std::move(*index), std::nullopt, std::move(url)};
}

SubTables fetchSubTables(HttpClient& client, const std::string& url, const FineIndexHead& head,
                         const std::vector<ChunkRun>& runs, RangeState& state,
                         std::stop_token stop) {
  if (runs.empty()) return {};
  SubTables tables(runs.back().end - runs.front().first);
  for (size_t r = 0; r < runs.size() && state.tables && !stop.stop_requested();) {
    if (state.multi) {
      std::vector<TableGroup> groups;
      for (size_t at = r; at < runs.size() && groups.size() < rangesPerRequest;) {
        groups.push_back(tableGroup(head, runs, at, partMergeGap));
        at = groups.back().endRun;
      }
      if (groups.size() >= 2) {
        std::vector<ByteRange> asked;
        asked.reserve(groups.size());
        for (const TableGroup& group : groups) asked.push_back(group.bytes);
        TableParts parts(head, runs, groups, tables);
        const auto answer = client.getRanges(url, asked, stop, parts);
        if (answer && *answer == HttpClient::RangesAnswer::parts) {
          r = groups.back().endRun;
          continue;
        }
        state.multi = false;
        // Parts out of place or not decoding: the site's tables are not read any further.
        if (!answer) state.tables = false;
        continue;
      }
    }
    const TableGroup group = tableGroup(head, runs, r, state.multi ? partMergeGap : mergeGap);
    const RangeAnswer answer = getRange(client, url, group.bytes, stop);
    if (!answer.bytes || !storeTables(head, runs, group, *answer.bytes, tables)) {
      state.tables = false;
      break;
    }
    r = group.endRun;
  }
  return tables;
}

}  // namespace morvane
