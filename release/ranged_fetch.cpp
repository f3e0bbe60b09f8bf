#include "release/ranged_fetch.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "net/byteranges_reader.hpp"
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

// Most bytes copied from seeds between two parts of one answer: the server waits while
// they are, and a cache or proxy may give up on a client that long silent.
constexpr int64_t maxCopyBetweenParts = int64_t{256} << 20;

Error canceled() { return makeError(errc::canceled, "update canceled"); }

class Assembly;

// Pieces [first, end), all fetched: one range of the blob.
struct PieceRun {
  size_t first = 0;
  size_t end = 0;
};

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
        head_(job.fine != nullptr ? *job.fine : ownHead_),
        seeds_(job.seeds.size()) {}

  RangedOutcome run() {
    if (job_.fine == nullptr) ownHead_ = chunkLevelHead(*job_.index);
    // Seeds that share nothing found so in a few stretches are not scanned: the blob comes
    // whole at once.
    if (job_.fine != nullptr ? !seedsMayShare(*job_.fine, job_.seeds, stop_)
                             : !seedsMayShare(*job_.index, job_.seeds, stop_)) {
      spans_.assign(head_.chunks.size(), SeedSpan{});
    } else if (job_.fine != nullptr) {
      spans_ = findInSeeds(*job_.fine, job_.seeds, stop_);
    } else {
      spans_ = findInSeeds(*job_.index, job_.seeds, stop_);
    }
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
      return {written_, std::move(built), faulted_, mostRefined_};
    }
    return {written_, {}, false, mostRefined_};
  }

  size_t pieceLength(size_t i) const { return pieces_[i].length; }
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
    // The whole download makes the temporary file anew: what this close says is moot.
    (void)part_.close();
    job_.counter->fetch_sub(written_, std::memory_order_relaxed);
    if (job_.reused != nullptr) job_.reused->fetch_sub(reused_, std::memory_order_relaxed);
    written_ = reused_ = 0;
    whole_ = std::make_unique<BlobSink>(job_.partPath, job_.file->Size, *job_.counter);
    return *whole_;
  }
  BlobSink* whole() const noexcept { return whole_.get(); }

  // Writes the pieces up to `end` (none fetched) from their seeds, as the parts of a
  // request come; an error when a seed lost one, which is then fetched instead.
  Status copyUpTo(size_t end) {
    while (next_ < end) {
      auto copied = copyNext();
      if (!copied) return fail(std::move(copied.error()));
      if (!*copied) {
        seedLost_ = true;
        return fail(makeError(errc::canceled, "a seed changed while it was read"));
      }
    }
    return {};
  }
  // The pieces before `end` are written.
  void passed(size_t end) { next_ = end; }

 private:
  // The blob region by region: each region's pieces are planned (with one batch of the
  // missing runs refined into sub-chunks) and written before the next region's, so the
  // plan in memory is one batch's whatever the file's size.
  Status build() {
    // Seeds that hold nothing of the blob: a plain download, checked once as a whole, costs
    // less than ranges checked chunk by chunk.
    if (std::none_of(spans_.begin(), spans_.end(), [](const SeedSpan& s) { return s.found(); })) {
      return client_.get(job_.url, stop_, becomeWhole());
    }
    const std::vector<ChunkRun> runs =
        job_.fine != nullptr ? runsToRefine(spans_) : std::vector<ChunkRun>{};
    const uint64_t budget = job_.refineBudget;
    // Windows in the seeds only when there are several batches: a lone batch looks through
    // all the seeds' unused bytes, as the whole of them is read once anyway.
    const bool batches =
        !runs.empty() && nextBatch(head_, runs, 0, budget).back().end < runs.back().end;
    size_t chunk = 0;
    int64_t offset = 0;
    while (chunk < head_.chunks.size()) {
      const std::vector<ChunkRun> batch = nextBatch(head_, runs, chunk, budget);
      size_t end = head_.chunks.size();
      if (!batch.empty() && !nextBatch(head_, runs, batch.back().end, budget).empty()) {
        end = batch.back().end;
      }
      planRegion(batch, batches, chunk, end, offset);
      next_ = 0;
      if (auto built = buildRegion(); !built || whole_) return built;
      if (!pieces_.empty()) offset = pieces_.back().offset + pieces_.back().length;
      chunk = end;
    }
    return {};
  }

  // The pieces of chunks [first, end), chunk first at `offset`, with the chunks of `batch`
  // refined where the site's tables can be read.
  void planRegion(const std::vector<ChunkRun>& batch, bool windowed, size_t first, size_t end,
                  int64_t offset) {
    pieces_.clear();
    pieces_.shrink_to_fit();
    SubTables tables;
    std::vector<std::vector<SeedSpan>> subFound;
    size_t base = first;
    if (!batch.empty() && rangeState_.tables) {
      base = batch.front().first;
      tables = fetchSubTables(client_, job_.indexUrl, head_, batch, rangeState_, stop_);
      uint64_t refined = 0;
      for (const auto& table : tables) refined += table.size();
      mostRefined_ = std::max(mostRefined_, refined);
      const auto windows =
          windowed ? seedWindows(head_, spans_, job_.seeds.size(), base, batch.back().end)
                   : std::vector<SeedWindow>{};
      subFound = findSubChunksInSeeds(head_, spans_, tables, job_.seeds, stop_, windows);
    }
    pieces_ = planPieces(head_, spans_, tables, subFound, base, first, end, offset);
  }

  Status buildRegion() {
    const size_t count = pieces_.size();
    while (next_ < count) {
      if (stop_.stop_requested()) return fail(canceled());
      if (!pieces_[next_].fetched()) {
        auto copied = copyNext();
        if (!copied) return fail(std::move(copied.error()));
        continue;
      }
      const std::vector<PieceRun> runs = runsFrom(next_);
      if (runs.size() >= 2 && rangeState_.multi) {
        if (auto fetched = fetchMany(runs); !fetched) return fetched;
        continue;
      }
      if (auto fetched = fetch(runs.front()); !fetched || whole_) return fetched;
      next_ = runs.front().end;
    }
    return {};
  }

  // Copies piece next_ from its seed; a seed that changed since it was read lost the piece,
  // which is then fetched instead.
  Result<bool> copyNext() {
    auto copied = copy(next_);
    if (!copied) return copied;
    if (*copied) {
      ++next_;
    } else {
      pieces_[next_].from = {};
    }
    return copied;
  }

  // The runs of fetched pieces from `first` on that one request may carry: up to
  // rangesPerRequest of them, and no more copying between them than a server waits for.
  std::vector<PieceRun> runsFrom(size_t first) const {
    std::vector<PieceRun> runs;
    int64_t copiedBetween = 0;
    for (size_t i = first; i < pieces_.size() && runs.size() < rangesPerRequest;) {
      if (!pieces_[i].fetched()) {
        copiedBetween += pieces_[i++].length;
        if (copiedBetween > maxCopyBetweenParts) break;
        continue;
      }
      size_t end = i + 1;
      while (end < pieces_.size() && pieces_[end].fetched()) ++end;
      runs.push_back({i, end});
      i = end;
    }
    return runs;
  }

  ByteRange rangeOf(PieceRun run) const {
    return {pieces_[run.first].offset,
            pieces_[run.end - 1].offset + pieces_[run.end - 1].length - 1};
  }
  // Copies piece i from its seed when the bytes there still are the piece's; false when not.
  Result<bool> copy(size_t i) {
    const SeedSpan span = pieces_[i].from;
    auto& seed = seeds_[static_cast<size_t>(span.seed)];
    if (!seed) {
      auto opened = os::File::openRead(job_.seeds[static_cast<size_t>(span.seed)]);
      if (!opened) return false;
      seed.emplace(std::move(*opened));
    }
    buffer_.resize(pieceLength(i));
    size_t got = 0;
    while (got < buffer_.size()) {
      auto n = seed->readAt(span.offset + static_cast<int64_t>(got),
                            std::span<char>(buffer_.data() + got, buffer_.size() - got));
      if (!n || *n == 0) return false;
      got += *n;
    }
    if (!holds(i, buffer_)) return false;
    if (auto written = write(buffer_, true); !written) return fail(std::move(written.error()));
    return true;
  }

  Status fetch(PieceRun run) {
    RangeSink sink(*this, run.first, run.end);
    Status got = client_.getRange(job_.url, rangeOf(run), stop_, sink);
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

  // `runs` in one request. The pieces copied between them are written as their parts come,
  // so the file still grows in order. An answer of other parts than asked (or a 206 of one
  // part, parts out of order, bytes that are not the index's) fails the attempt; an answer
  // that is not multipart at all means one range a request from then on.
  Status fetchMany(const std::vector<PieceRun>& runs);

  // The file as the manifest names it: the chunks may have been the index's and still not
  // the blob's, if the index did not describe it.
  Status check() {
    if (written_ != job_.file->Size || hasher_.hexDigest() != job_.file->SHA256) {
      (void)part_.close();
      noteDropped(job_.drops, "temporary file not removed", os::removeFile(job_.partPath));
      faulted_ = true;
      return fail(corruptFile());
    }
    // On the disk before the rename over the game file, as a whole download is.
    auto flushed = part_.sync();
    auto closed = part_.close();
    if (!flushed) return flushed;
    return closed;
  }

  // The seeds may be the very file the blob replaces: closed before it is.
  void closeSeeds() {
    for (auto& seed : seeds_) seed.reset();
  }

  HttpClient& client_;
  std::stop_token stop_;
  const RangedJob& job_;
  FineIndexHead ownHead_;  // a version 1 index's chunks as a head without a second level
  const FineIndexHead& head_;
  std::vector<SeedSpan> spans_;
  std::vector<BlobPiece> pieces_;
  std::vector<std::optional<os::File>> seeds_;
  os::File part_;
  Sha256 hasher_;
  std::string buffer_;
  int64_t written_ = 0;
  int64_t reused_ = 0;
  size_t next_ = 0;  // the piece the file's next byte belongs to
  RangeState rangeState_;
  uint64_t mostRefined_ = 0;
  bool seedLost_ = false;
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

// The parts of one request, each a run of pieces fed to a RangeSink of its own once the
// pieces before it were copied.
class RunParts final : public PartSink {
 public:
  RunParts(Assembly& assembly, const std::vector<PieceRun>& runs) : a_(assembly), runs_(runs) {}

  Status begin(size_t part) override;
  Status data(size_t /*part*/, std::span<const char> chunk) override {
    if (!sink_) return fail(corruptFile());
    Status taken = sink_->data(chunk);
    if (sink_->faulted()) faulted_ = true;
    return taken;
  }
  Status end(size_t part) override;
  // Whether bytes of a part were not the index's.
  bool faulted() const noexcept { return faulted_; }

 private:
  Assembly& a_;
  const std::vector<PieceRun>& runs_;
  std::optional<RangeSink> sink_;
  bool faulted_ = false;
};

Status RunParts::begin(size_t part) {
  if (auto copied = a_.copyUpTo(runs_[part].first); !copied) return copied;
  sink_.emplace(a_, runs_[part].first, runs_[part].end);
  return {};
}

Status RunParts::end(size_t part) {
  if (!sink_ || !sink_->complete()) {
    faulted_ = true;
    return fail(corruptFile());
  }
  sink_.reset();
  a_.passed(runs_[part].end);
  return {};
}

Status Assembly::fetchMany(const std::vector<PieceRun>& runs) {
  std::vector<ByteRange> asked;
  asked.reserve(runs.size());
  for (const PieceRun& run : runs) asked.push_back(rangeOf(run));
  RunParts parts(*this, runs);
  auto answer = client_.getRanges(job_.url, asked, stop_, parts);
  if (answer) {
    // Not multipart: nothing was taken, the same runs are asked one by one.
    if (*answer != HttpClient::RangesAnswer::parts) rangeState_.multi = false;
    return {};
  }
  // A seed that lost a piece: it is fetched with the next request.
  if (seedLost_) {
    seedLost_ = false;
    return {};
  }
  if (parts.faulted() || is(answer.error(), errc::bad_status) ||
      is(answer.error(), errc::corrupt_file)) {
    faulted_ = true;
  }
  return fail(std::move(answer.error()));
}

}  // namespace

RangedOutcome assembleFromSeeds(HttpClient& client, std::stop_token stop, const RangedJob& job) {
  return Assembly(client, std::move(stop), job).run();
}

}  // namespace morvane
