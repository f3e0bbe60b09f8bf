#include "release/ranged_fetch.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "os/os.hpp"
#include "release/blob_sink.hpp"
#include "release/fine_fetch.hpp"
#include "release/fine_pieces.hpp"
#include "release/hash.hpp"
#include "release/messages.hpp"
#include "release/seed_scan.hpp"

namespace morvane {
namespace {

constexpr int partFileMode = 0666;

Error canceled() { return makeError(errc::canceled, "update canceled"); }

class Assembly;

// The body of one range: runs of whole chunks, each checked before it is written. A 200
// instead hands the whole body on to a whole download.
class RangeSink final : public ResponseSink {
 public:
  RangeSink(Assembly& assembly, size_t first, size_t end) : a_(assembly), next_(first), end_(end) {}

  Status status(int code, std::string_view reason, int64_t contentLength) override;
  Status data(std::span<const char> chunk) override;

  bool heard() const noexcept { return heard_; }
  bool faulted() const noexcept { return faulted_; }
  bool complete() const noexcept { return next_ == end_; }

 private:
  Status fault() {
    faulted_ = true;
    return fail(corruptFile());
  }

  Assembly& a_;
  size_t next_;
  size_t end_;
  std::string pending_;  // the start of chunk next_
  bool heard_ = false;
  bool faulted_ = false;
};

class Assembly {
 public:
  Assembly(HttpClient& client, std::stop_token stop, const RangedJob& job)
      : client_(client),
        stop_(std::move(stop)),
        job_(job),
        index_(*job.index),
        seeds_(job.seeds.size()) {}

  RangedOutcome run() {
    spans_ = findInSeeds(index_, job_.seeds, stop_);
    pieces_ = plan();
    auto file = os::File::createFresh(job_.partPath, partFileMode);
    if (!file) return {0, fail(std::move(file.error())), false};
    part_ = std::move(*file);
    Status built = build();
    closeSeeds();
    if (whole_) {
      auto [counted, status] = whole_->finish(std::move(built), job_.url, job_.file->SHA256);
      return {counted, std::move(status), false};
    }
    if (built) built = check();
    if (!built) {
      if (job_.reused != nullptr) job_.reused->fetch_sub(reused_, std::memory_order_relaxed);
      return {written_, std::move(built), faulted_};
    }
    return {written_, {}, false};
  }

  size_t pieceLength(size_t i) const { return pieces_[i].Length; }
  bool holds(size_t i, std::string_view bytes) const { return pieces_[i].holds(bytes); }

  Status write(std::string_view bytes, bool fromDisk) {
    if (auto written = part_.write(bytes); !written) return written;
    hasher_.update(bytes);
    const auto n = static_cast<int64_t>(bytes.size());
    job_.counter->fetch_add(n, std::memory_order_relaxed);
    written_ += n;
    if (fromDisk) {
      reused_ += n;
      if (job_.reused != nullptr) job_.reused->fetch_add(n, std::memory_order_relaxed);
    }
    return {};
  }

  // The site sent the whole blob for a range: what this attempt wrote is taken back and
  // the body goes to a whole download of its own.
  BlobSink& becomeWhole() {
    (void)part_.close();
    job_.counter->fetch_sub(written_, std::memory_order_relaxed);
    if (job_.reused != nullptr) job_.reused->fetch_sub(reused_, std::memory_order_relaxed);
    written_ = reused_ = 0;
    whole_ = std::make_unique<BlobSink>(job_.partPath, job_.file->Size, *job_.counter);
    return *whole_;
  }
  BlobSink* whole() const noexcept { return whole_.get(); }

 private:
  Status build() {
    const size_t count = pieces_.size();
    // Seeds that hold nothing of the blob: a plain download, checked once as a whole, costs
    // less than ranges checked chunk by chunk.
    if (std::all_of(pieces_.begin(), pieces_.end(),
                    [](const BlobPiece& p) { return p.fetched(); })) {
      return client_.get(job_.url, stop_, becomeWhole());
    }
    for (size_t i = 0; i < count;) {
      if (stop_.stop_requested()) return fail(canceled());
      if (!pieces_[i].fetched()) {
        auto copied = copy(i);
        if (!copied) return fail(std::move(copied.error()));
        // A seed that changed since it was read lost the chunk: it is fetched instead.
        if (*copied) {
          ++i;
        } else {
          pieces_[i].From = {};
        }
        continue;
      }
      size_t end = i + 1;
      while (end < count && pieces_[end].fetched()) ++end;
      if (auto fetched = fetch(i, end); !fetched || whole_) return fetched;
      i = end;
    }
    return {};
  }

  // The pieces in order: whole chunks, and for a chunk no seed holds, when the index has a
  // second level, its sub-chunks, each copied where a seed holds it.
  std::vector<BlobPiece> plan() {
    if (job_.fine == nullptr) return planPieces(chunkLevelHead(index_), spans_, {}, {});
    const FineIndexHead& head = *job_.fine;
    const SubTables tables = fetchSubTables(client_, job_.indexUrl, head,
                                            withinBudget(head, runsToRefine(spans_)), stop_);
    const auto subFound = findSubChunksInSeeds(head, spans_, tables, job_.seeds, stop_);
    return planPieces(head, spans_, tables, subFound);
  }

  // Copies piece i from its seed when the bytes there still are the piece's; false when not.
  Result<bool> copy(size_t i) {
    const SeedSpan span = pieces_[i].From;
    auto& seed = seeds_[static_cast<size_t>(span.Seed)];
    if (!seed) {
      auto opened = os::File::openRead(job_.seeds[static_cast<size_t>(span.Seed)]);
      if (!opened) return false;
      seed.emplace(std::move(*opened));
    }
    buffer_.resize(pieceLength(i));
    size_t got = 0;
    while (got < buffer_.size()) {
      auto n = seed->readAt(span.Offset + static_cast<int64_t>(got),
                            std::span<char>(buffer_.data() + got, buffer_.size() - got));
      if (!n || *n == 0) return false;
      got += *n;
    }
    if (!holds(i, buffer_)) return false;
    if (auto written = write(buffer_, true); !written) return fail(std::move(written.error()));
    return true;
  }

  Status fetch(size_t first, size_t end) {
    const ByteRange range{pieces_[first].Offset,
                          pieces_[end - 1].Offset + pieces_[end - 1].Length - 1};
    RangeSink sink(*this, first, end);
    Status got = client_.getRange(job_.url, range, stop_, sink);
    if (whole_) return got;
    // A 206 whose Content-Range is not the range asked never reaches the sink.
    if (!got && (sink.faulted() || (!sink.heard() && is(got.error(), errc::bad_status)))) {
      faulted_ = true;
    }
    if (!got) return got;
    if (!sink.complete()) {
      faulted_ = true;
      return fail(corruptFile());
    }
    return {};
  }

  // The file as the manifest names it: the chunks may have been the index's and still not
  // the blob's, if the index did not describe it.
  Status check() {
    auto closed = part_.close();
    if (!closed) return closed;
    if (written_ != job_.file->Size || hasher_.hexDigest() != job_.file->SHA256) {
      (void)os::removeFile(job_.partPath);
      faulted_ = true;
      return fail(corruptFile());
    }
    return {};
  }

  // The seeds may be the very file the blob replaces: closed before it is.
  void closeSeeds() {
    for (auto& seed : seeds_) seed.reset();
  }

  HttpClient& client_;
  std::stop_token stop_;
  const RangedJob& job_;
  const ChunkIndex& index_;
  std::vector<SeedSpan> spans_;
  std::vector<BlobPiece> pieces_;
  std::vector<std::optional<os::File>> seeds_;
  os::File part_;
  Sha256 hasher_;
  std::string buffer_;
  int64_t written_ = 0;
  int64_t reused_ = 0;
  bool faulted_ = false;
  std::unique_ptr<BlobSink> whole_;
};

Status RangeSink::status(int code, std::string_view reason, int64_t contentLength) {
  heard_ = true;
  if (code == 200) return a_.becomeWhole().status(code, reason, contentLength);
  if (code != 206) {
    // A request refused (416 and the like) is the ranges' fault; a server error may pass.
    faulted_ = code >= 400 && code < 500;
    return fail(
        makeError(errc::bad_status, release_messages::siteAnswered(statusLine(code, reason))));
  }
  return {};
}

Status RangeSink::data(std::span<const char> chunk) {
  if (BlobSink* whole = a_.whole()) return whole->data(chunk);
  std::string_view bytes(chunk.data(), chunk.size());
  while (!bytes.empty()) {
    if (next_ == end_) return fault();  // past the range asked
    const size_t length = a_.pieceLength(next_);
    const size_t take = std::min(length - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < length) break;
    if (!a_.holds(next_, pending_)) return fault();
    if (auto written = a_.write(pending_, false); !written) return written;
    pending_.clear();
    ++next_;
  }
  return {};
}

}  // namespace

RangedOutcome assembleFromSeeds(HttpClient& client, std::stop_token stop, const RangedJob& job) {
  return Assembly(client, std::move(stop), job).run();
}

}  // namespace morvane
