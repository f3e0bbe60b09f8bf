/*
 * Checks a live site over HTTP: it fetches each channel's manifest and, with a key, its signature,
 * then asks for every blob and pack those manifests named. ReleaseCheck is the shared state,
 * filled by the manifest loop on the calling thread and only read once the workers start. Each
 * blob or pack answer goes through a BlobProbe, which the client feeds through status() and data()
 * and whose verdict() then gives one line or nothing. When an origin is set, the whole run is
 * repeated against it and the results are added.
 */
#include "tools/morvane-release/verify_live.hpp"

#include <vector>

#include "release/hash.hpp"
#include "release/manifest_signature.hpp"
#include "release/pack_index.hpp"
#include "tools/morvane-release/packs.hpp"
#include "tools/morvane-release/parallel_for.hpp"
#include "tools/morvane-release/progress_meter.hpp"
#include "tools/morvane-release/release_check.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {
namespace {

// Manifests of 100,000 files are a few MiB; anything far larger is no manifest.
constexpr int64_t manifestLimit = int64_t{256} << 20;
// A DER P-256 signature is at most 72 bytes.
constexpr int64_t maxSignatureBytes = 1024;

// Makes the error with which BlobProbe breaks off a transfer. Its text does not reach the report,
// because the probe sets verdict_ first and verdict() prefers that.
Error ended(std::string why) { return makeError(errc::canceled, std::move(why)); }

// What a blob's answer says about it. With `hash` the body is read (never beyond one byte
// past the expected size) and hashed; otherwise only the status and length count.
class BlobProbe final : public ResponseSink {
 public:
  BlobProbe(int64_t expected, bool hash, std::atomic<int64_t>& progress)
      : expected_(expected), hash_(hash), progress_(progress) {}

  // Any code but 200 ends the transfer, other 2xx codes included. A negative contentLength means
  // the length was not told; it passes here and is left for the caller to settle by counting the
  // body.
  Status status(int code, std::string_view reason, int64_t contentLength) override {
    if (code != 200) {
      verdict_ = "answers " + statusLine(code, reason);
      return fail(ended("unwanted"));
    }
    if (contentLength >= 0 && contentLength != expected_) {
      verdict_ = "answers with " + std::to_string(contentLength) + " bytes, the manifest says " +
                 std::to_string(expected_);
      return fail(ended("unwanted"));
    }
    length_ = contentLength;
    return {};
  }

  // The count is tested before the chunk is hashed. With 10 bytes expected, chunks of 6 and 6
  // bring received_ to 12, so the second one ends the transfer. A body that is too short cannot be
  // noticed here and is left to verdict().
  Status data(std::span<const char> chunk) override {
    received_ += static_cast<int64_t>(chunk.size());
    progress_.fetch_add(static_cast<int64_t>(chunk.size()), std::memory_order_relaxed);
    if (received_ > expected_) {
      verdict_ = "sends more than the " + std::to_string(expected_) + " bytes the manifest says";
      return fail(ended("unwanted"));
    }
    hasher_.update(std::string_view(chunk.data(), chunk.size()));
    if (pack_ != nullptr) pack_->update(std::string_view(chunk.data(), chunk.size()));
    return {};
  }

  // A pack's bytes are checked entry by entry too.
  void readAsPack(PackReading& reading) { pack_ = &reading; }

  // Whether the answer's head left the length open, so the body must be counted.
  bool lengthUnknown() const noexcept { return verdict_.empty() && length_ < 0; }
  bool hashes() const noexcept { return hash_; }

  // The problem found, empty when none; `transfer` is what the client returned.
  std::string verdict(const Status& transfer, bool bodyRead) {
    // The probe's own finding goes first: when it broke off the transfer, the client's error is
    // only the result of that.
    if (!verdict_.empty()) return verdict_;
    if (!transfer) return transfer.error().message();
    // An answer to HEAD has no body, so received_ is still 0 and the count below would call it
    // short.
    if (!bodyRead) return {};
    if (received_ != expected_) {
      return "sends " + std::to_string(received_) + " bytes, the manifest says " +
             std::to_string(expected_);
    }
    // For a pack the reading gets the expected digest and gives the verdict in place of the plain
    // digest comparison below.
    if (hash_ && pack_ != nullptr) return pack_->finish(digest_);
    if (hash_) {
      const std::string digest = hasher_.hexDigest();
      if (digest != digest_) return "its bytes have the digest " + digest;
    }
    return {};
  }

  // Must be called before verdict() on a hashing probe, since digest_ starts out empty. The HEAD
  // probes do without it because they do not hash.
  void expectDigest(std::string digest) { digest_ = std::move(digest); }

 private:
  int64_t expected_;
  bool hash_;
  std::atomic<int64_t>& progress_;
  // Stays -1 until status() accepts an answer that tells its length.
  int64_t length_ = -1;
  int64_t received_ = 0;
  Sha256 hasher_;
  std::string digest_;
  std::string verdict_;
  // Not owned and null for plain blobs; the reading must live until verdict() has been called.
  PackReading* pack_ = nullptr;
};

// Returns the problem, or an empty string. Without `deep` a HEAD settles it when the length is
// told, because status() has already compared that length with the size. With `deep` the HEAD is
// skipped, as the GET shows the same and more.
std::string checkBlob(HttpClient& client, const std::string& url, const std::string& digest,
                      int64_t size, bool deep, std::atomic<int64_t>& progress) {
  if (!deep) {
    BlobProbe head(size, false, progress);
    const Status asked = client.head(url, {}, head);
    std::string verdict = head.verdict(asked, false);
    // A host that does not say the length in answer to HEAD gets a GET, counted.
    if (!verdict.empty() || !head.lengthUnknown()) return verdict;
  }
  // When this GET only stands in for a HEAD without a length, `deep` is false: the bytes are
  // counted, but the digest is not compared.
  BlobProbe body(size, deep, progress);
  body.expectDigest(digest);
  const Status got = client.get(url, {}, body);
  return body.verdict(got, true);
}

// A pack as a launcher finds it: its index answers 200 and decodes, names only files of the
// releases, and the pack answers with as many bytes as the index adds up to (with `deep`:
// the very bytes, entry by entry).
std::string checkPack(HttpClient& client, const std::string& site, const std::string& digest,
                      const ReleaseCheck& check, bool deep, std::atomic<int64_t>& progress) {
  // The number of blobs the manifests name limits the entries of an index, both for how much is
  // downloaded and for how much is decoded.
  const auto maxEntries = static_cast<int64_t>(check.blobs().size());
  const std::string url = indexAddress(site, digest);
  auto response = getWholeIfOk(client, url, {}, packIndexMaxBytes(maxEntries));
  if (!response) return "its index: no answer: " + response.error().message();
  if (response->code != 200) {
    return "its index answers " + statusLine(response->code, response->reason);
  }
  // Tested before decoding, so an index cut off at the limit is reported as too long and not as
  // malformed.
  if (response->truncated) return "its index is longer than any index of these releases";
  auto index = decodePackIndex(response->body, maxEntries);
  if (!index) return index.error().message();
  std::string unnamed = packEntriesUnnamed(
      *index, [&](const std::string& file, int64_t size) { return check.namesFile(file, size); });
  // An index that names files outside the releases ends the check before the pack itself is asked
  // for.
  if (!unnamed.empty()) return unnamed;
  // Declared before the probe below, which keeps a pointer to it.
  PackReading reading(*index);
  const std::string address = blobAddress(site, digest);
  if (!deep) {
    BlobProbe head(index->size(), false, progress);
    const Status asked = client.head(address, {}, head);
    std::string verdict = head.verdict(asked, false);
    if (!verdict.empty() || !head.lengthUnknown()) return verdict;
  }
  // The expected size is the one the index adds up to, so an answer of any other length is a
  // problem even without `deep`.
  BlobProbe body(index->size(), deep, progress);
  body.expectDigest(digest);
  if (deep) body.readAsPack(reading);
  const Status got = client.get(address, {}, body);
  return body.verdict(got, true);
}

// The signature a launcher with the key would fetch right after the manifest.
void signature(HttpClient& client, const LiveVerifyOptions& options, const std::string& channel,
               std::string_view body, ReleaseCheck& check) {
  // The body passed in is the manifest as it was received, so the signature is checked against the
  // bytes the site served and not against a second download.
  const std::string url = signatureAddress(options.site, channel);
  auto response = getWholeIfOk(client, url, {}, maxSignatureBytes);
  if (!response) return check.problem(url + ": no answer: " + response.error().message());
  if (response->code != 200) {
    return check.problem(url + ": answers " + statusLine(response->code, response->reason) +
                         "; a launcher with the key refuses the release");
  }
  check.signature(url, options.key, body, response->body);
}

}  // namespace

VerifyReport verifyLiveSite(const LiveVerifyOptions& options) {
  VerifyReport report;
  // A bad address ends the run with this one problem, before any request is made.
  if (auto valid = checkSiteUrl(options.site); !valid) {
    report.problems.push_back(valid.error().message());
    return report;
  }
  std::shared_ptr<HttpClient> client = options.client ? options.client : newDefaultHttpClient();
  const std::vector<std::string> channels =
      options.channels.empty() ? std::vector<std::string>{""} : options.channels;

  ReleaseCheck check;
  for (const auto& channel : channels) {
    const std::string url = manifestAddress(options.site, channel);
    // A bad channel name costs one problem and no request; the remaining channels are still
    // checked.
    if (!validChannel(channel)) {
      check.problem(url + ": " + checkChannel(channel).error().message());
      continue;
    }
    auto response = getWholeIfOk(*client, url, {}, manifestLimit);
    if (!response) {
      check.problem(url + ": no answer: " + response.error().message());
    } else if (response->code == 404) {
      check.problem(url + ": nothing is published (404)");
    } else if (response->code != 200) {
      check.problem(url + ": answers " + statusLine(response->code, response->reason));
    } else if (response->truncated) {
      check.problem(url + ": larger than " + std::to_string(manifestLimit >> 20) + " MiB");
    } else {
      // Counts manifests that arrived whole with a 200, even when the checks that follow find
      // problems in them.
      ++report.manifests;
      check.manifest(url, response->body,
                     options.key.empty() ? std::nullopt : std::optional(channel));
      if (!options.key.empty()) signature(*client, options, channel, response->body, check);
    }
  }

  const std::vector<std::pair<std::string, ReleaseCheck::NamedBlob>> blobs(check.blobs().begin(),
                                                                           check.blobs().end());
  report.blobs = static_cast<int64_t>(blobs.size());
  // Each worker call writes only the slot of its own index, so the results need no lock and keep
  // the order of the list.
  std::vector<std::string> found(blobs.size());
  {
    // The block ends this meter before the one for the packs is created. Without `deep` the byte
    // total is 0, since the blobs are normally asked for by HEAD and send no body.
    ProgressMeter meter(options.deep ? "downloading" : "asking",
                        options.deep ? check.totalBytes() : 0, report.blobs);
    // A worker count of 0 is raised to 1 here; it does not stand for one thread per hardware
    // thread as it does in verifySite.
    parallelFor(blobs.size(), std::max(options.workers, 1u), [&](size_t index, unsigned) {
      const auto& [digest, blob] = blobs[index];
      const std::string verdict = checkBlob(*client, blobAddress(options.site, digest), digest,
                                            blob.size, options.deep, meter.bytes());
      if (!verdict.empty()) found[index] = "blob " + digest + " (" + blob.namedBy + "): " + verdict;
      meter.files().fetch_add(1, std::memory_order_relaxed);
      return true;
    });
  }
  const std::vector<std::pair<std::string, std::string>> packs(check.packs().begin(),
                                                               check.packs().end());
  report.packs = static_cast<int64_t>(packs.size());
  std::vector<std::string> packFound(packs.size());
  {
    ProgressMeter meter(options.deep ? "downloading packs" : "asking for packs", 0, report.packs);
    parallelFor(packs.size(), std::max(options.workers, 1u), [&](size_t index, unsigned) {
      const auto& [digest, namedBy] = packs[index];
      const std::string verdict =
          checkPack(*client, options.site, digest, check, options.deep, meter.bytes());
      if (!verdict.empty()) packFound[index] = "pack " + digest + " (" + namedBy + "): " + verdict;
      meter.files().fetch_add(1, std::memory_order_relaxed);
      return true;
    });
  }
  // Fixes the order of the report: manifest and signature problems first, then blobs, then packs,
  // the last two in list order.
  report.problems = check.take();
  for (auto* lines : {&found, &packFound}) {
    for (auto& line : *lines) {
      if (!line.empty()) report.problems.push_back(std::move(line));
    }
  }
  if (!options.origin.empty()) {
    // The copy keeps channels, key, depth and worker count, so the origin is held to the same
    // checks. Clearing its origin field stops the recursion after this one extra run.
    LiveVerifyOptions behind = options;
    behind.site = options.origin;
    behind.origin.clear();
    VerifyReport origin = verifyLiveSite(behind);
    // The counts are sums over both runs: 40 blobs found at the edge and the same 40 at the origin
    // are reported as 80.
    report.manifests += origin.manifests;
    report.blobs += origin.blobs;
    report.packs += origin.packs;
    for (auto& line : origin.problems) report.problems.push_back(std::move(line));
  }
  return report;
}

}  // namespace morvane::tool
