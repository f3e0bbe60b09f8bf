#include "release/pack_fetch.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "net/byteranges_reader.hpp"
#include "os/os.hpp"
#include "release/blob_sink.hpp"
#include "release/hash.hpp"
#include "release/messages.hpp"

namespace morvane {
namespace {

struct Holder {
  size_t pack = 0;
  size_t entry = 0;
  int64_t offset = 0;
  uint32_t length = 0;
};

// Where each digest first appears among the packs.
std::unordered_map<std::string, Holder> holders(const std::vector<IndexedPack>& packs) {
  std::unordered_map<std::string, Holder> out;
  for (size_t p = 0; p < packs.size(); ++p) {
    const auto offsets = packOffsets(packs[p].index);
    for (size_t e = 0; e < packs[p].index.entries.size(); ++e) {
      const PackEntry& entry = packs[p].index.entries[e];
      out.emplace(lowerHex(entry.digest), Holder{p, e, offsets[e], entry.length});
    }
  }
  return out;
}

// Ends a transfer that has delivered all the range holds.
Error rangeComplete() { return makeError(errc::canceled, "the range is complete"); }

class PackRangeSink final : public ResponseSink {
 public:
  PackRangeSink(const PackRange& range, const std::function<std::string(const File&)>& partPathOf,
                std::atomic<int64_t>& counter, DropLog* drops)
      : range_(range), partPathOf_(partPathOf), counter_(counter), drops_(drops) {}

  Status status(int code, std::string_view reason, int64_t contentLength) override {
    heard_ = true;
    if (code == 200) {
      // The whole pack: what comes before the range is passed over.
      faulted_ = true;
      skip_ = range_.bytes.first;
      return {};
    }
    if (code != 206) {
      faulted_ = code >= 400 && code < 500;
      return fail(
          makeError(errc::bad_status, release_messages::siteAnswered(statusLine(code, reason))));
    }
    if (contentLength >= 0 && contentLength != range_.bytes.size()) return fail(corruptFile());
    return {};
  }

  Status data(std::span<const char> chunk) override {
    std::string_view bytes(chunk.data(), chunk.size());
    const auto skipped = static_cast<size_t>(std::min<int64_t>(skip_, std::ssize(bytes)));
    skip_ -= static_cast<int64_t>(skipped);
    bytes.remove_prefix(skipped);
    while (!bytes.empty()) {
      if (next_ == range_.files.size()) {
        complete_ = true;
        return fail(rangeComplete());
      }
      auto taken = feed(bytes);
      if (!taken) return fail(std::move(taken.error()));
      bytes.remove_prefix(*taken);
    }
    if (next_ == range_.files.size()) {
      complete_ = true;
      return fail(rangeComplete());
    }
    return {};
  }

  // Whether an answer reached the sink at all.
  bool heard() const noexcept { return heard_; }
  // Whether every file of the range was received.
  bool complete() const noexcept { return complete_; }

  // The transfer ended with `received`: the outcome, with any file left half written
  // removed.
  PackRangeOutcome finish(Status received) {
    if (file_.isOpen()) {
      // The half-written file is thrown away, so how its close went does not matter.
      (void)file_.close();
      dropPart(*range_.files[next_].file);
    }
    PackRangeOutcome outcome{std::move(delivered_), faulted_, {}};
    if (!complete_) outcome.status = received ? fail(corruptFile()) : std::move(received);
    return outcome;
  }

 private:
  // Writes what of `bytes` belongs to the file being received; how much that was.
  Result<size_t> feed(std::string_view bytes) {
    const File& file = *range_.files[next_].file;
    if (!file_.isOpen()) {
      auto made = os::File::createFresh(partPathOf_(file), 0644);
      if (!made) return fail(std::move(made.error()));
      file_ = std::move(*made);
      hasher_ = std::make_unique<Sha256>();
      written_ = 0;
    }
    const auto take =
        static_cast<size_t>(std::min<int64_t>(file.Size - written_, std::ssize(bytes)));
    const std::string_view part = bytes.substr(0, take);
    if (auto wrote = file_.write(part); !wrote) return fail(std::move(wrote.error()));
    hasher_->update(part);
    written_ += static_cast<int64_t>(take);
    if (written_ == file.Size) closeFile(file);
    return take;
  }

  void closeFile(const File& file) {
    const bool closed = file_.close().has_value();
    if (closed && hasher_->hexDigest() == file.SHA256) {
      delivered_.push_back(&file);
      counter_.fetch_add(file.Size, std::memory_order_relaxed);
    } else {
      // Not delivered: the file's own download makes this temporary file anew.
      dropPart(file);
    }
    hasher_.reset();
    ++next_;
  }

  const PackRange& range_;
  void dropPart(const File& file) const {
    noteDropped(drops_, "temporary file not removed", os::removeFile(partPathOf_(file)));
  }

  const std::function<std::string(const File&)>& partPathOf_;
  std::atomic<int64_t>& counter_;
  DropLog* drops_;
  int64_t skip_ = 0;
  size_t next_ = 0;  // the file the next byte belongs to
  os::File file_;
  std::unique_ptr<Sha256> hasher_;
  int64_t written_ = 0;
  std::vector<const File*> delivered_;
  bool faulted_ = false;
  bool complete_ = false;
  bool heard_ = false;
};

// Each part of a multipart answer into the files of its range.
class PackPartsSink final : public PartSink {
 public:
  PackPartsSink(std::span<const PackRange> batch,
                const std::function<std::string(const File&)>& partPathOf,
                std::atomic<int64_t>& counter, DropLog* drops)
      : batch_(batch), partPathOf_(partPathOf), counter_(counter), drops_(drops) {}

  Status begin(size_t part) override {
    part_.emplace(batch_[part], partPathOf_, counter_, drops_);
    return part_->status(206, "Partial Content", batch_[part].bytes.size());
  }
  Status data(size_t /*part*/, std::span<const char> chunk) override {
    // The reader begins every part before its bytes; a reader that did not is not trusted.
    if (!part_) return fail(corruptFile());
    Status taken = part_->data(chunk);
    // A single range's sink ends its transfer once its files are in; here the part's end
    // is the reader's to see.
    if (!taken && part_->complete()) return {};
    return taken;
  }
  Status end(size_t /*part*/) override {
    close({});
    return {};
  }

  // The transfer ended with `answer`: what arrived and what is left.
  PackRangesOutcome finish(const Result<HttpClient::RangesAnswer>& answer) {
    close(fail(corruptFile()));
    PackRangesOutcome outcome;
    outcome.proven = answer && *answer == HttpClient::RangesAnswer::parts;
    std::unordered_set<const File*> arrived;
    for (auto& done : outcomes_) {
      arrived.insert(done.delivered.begin(), done.delivered.end());
      outcome.delivered.insert(outcome.delivered.end(), done.delivered.begin(),
                               done.delivered.end());
    }
    for (const PackRange& range : batch_) {
      for (const PackedFile& packed : range.files) {
        if (!arrived.contains(packed.file)) outcome.left.push_back(packed.file);
      }
    }
    return outcome;
  }

 private:
  // A part the reader ended whole has every byte its files need; one cut short leaves no
  // half file behind.
  void close(Status received) {
    if (!part_) return;
    outcomes_.push_back(part_->finish(std::move(received)));
    part_.reset();
  }

  std::span<const PackRange> batch_;
  const std::function<std::string(const File&)>& partPathOf_;
  std::atomic<int64_t>& counter_;
  DropLog* drops_;
  std::optional<PackRangeSink> part_;
  std::vector<PackRangeOutcome> outcomes_;
};

}  // namespace

std::vector<std::span<const PackRange>> batchPackRanges(std::span<const PackRange> ranges,
                                                        size_t maxRanges, int64_t maxBytes) {
  std::vector<std::span<const PackRange>> batches;
  size_t first = 0;
  int64_t bytes = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const bool joins = i > first && ranges[i].pack == ranges[first].pack && i - first < maxRanges &&
                       bytes + ranges[i].bytes.size() <= maxBytes;
    if (!joins && i > first) {
      batches.push_back(ranges.subspan(first, i - first));
      first = i;
      bytes = 0;
    }
    bytes += ranges[i].bytes.size();
  }
  if (first < ranges.size()) batches.push_back(ranges.subspan(first));
  return batches;
}

PackRangesOutcome fetchPackRanges(HttpClient& client, std::stop_token stop, const std::string& url,
                                  std::span<const PackRange> batch,
                                  const std::function<std::string(const File&)>& partPathOf,
                                  std::atomic<int64_t>& counter, DropLog* drops) {
  std::vector<ByteRange> asked;
  asked.reserve(batch.size());
  for (const PackRange& range : batch) asked.push_back(range.bytes);
  PackPartsSink sink(batch, partPathOf, counter, drops);
  return sink.finish(client.getRanges(url, asked, std::move(stop), sink));
}

std::vector<PackRange> planPackRanges(const std::vector<const File*>& wanted,
                                      const std::vector<IndexedPack>& packs,
                                      int64_t maxRangeBytes) {
  const auto held = holders(packs);
  // Per pack, the files it will deliver by entry.
  std::vector<std::map<size_t, PackedFile>> byPack(packs.size());
  std::unordered_set<std::string> taken;
  for (const File* file : wanted) {
    const auto found = held.find(file->SHA256);
    if (found == held.end() || found->second.length != file->Size ||
        !taken.insert(file->SHA256).second) {
      continue;
    }
    byPack[found->second.pack].emplace(found->second.entry, PackedFile{file, found->second.offset});
  }
  std::vector<PackRange> ranges;
  for (size_t p = 0; p < packs.size(); ++p) {
    std::optional<size_t> lastEntry;
    for (const auto& [entry, packed] : byPack[p]) {
      const int64_t end = packed.offset + packed.file->Size - 1;
      const bool joins = lastEntry && *lastEntry + 1 == entry &&
                         end - ranges.back().bytes.first + 1 <= maxRangeBytes;
      if (joins) {
        ranges.back().bytes.last = end;
        ranges.back().files.push_back(packed);
      } else {
        ranges.push_back(PackRange{packs[p].digest, ByteRange{packed.offset, end}, {packed}});
      }
      lastEntry = entry;
    }
  }
  return ranges;
}

PackRangeOutcome fetchPackRange(HttpClient& client, std::stop_token stop, const std::string& url,
                                const PackRange& range,
                                const std::function<std::string(const File&)>& partPathOf,
                                std::atomic<int64_t>& counter, DropLog* drops) {
  PackRangeSink sink(range, partPathOf, counter, drops);
  Status received = client.getRange(url, range.bytes, std::move(stop), sink);
  // A 206 naming other bytes than asked never reaches the sink: the site's ranges are not
  // to be trusted.
  const bool misplaced = !sink.heard() && !received && is(received.error(), errc::bad_status);
  PackRangeOutcome outcome = sink.finish(std::move(received));
  outcome.rangesFaulted = outcome.rangesFaulted || misplaced;
  return outcome;
}

}  // namespace morvane
