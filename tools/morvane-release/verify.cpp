/*
 * Checks a site folder on disk: it finds the manifests, lets ReleaseCheck collect the blobs and
 * packs they name, then reads those and compares. The order of calls matters, since blobs() and
 * packs() see only what earlier manifest() calls have named, and take() collects the problems at
 * the end. Worker threads write their findings into result slots, and the calling thread turns the
 * slots into problems afterwards, so the lines follow the list and not the timing of the threads.
 */
#include "tools/morvane-release/verify.hpp"

#include <algorithm>
#include <memory>

#include "os/os.hpp"
#include "release/manifest.hpp"
#include "tools/morvane-release/blob_store.hpp"
#include "tools/morvane-release/chunk_indexes.hpp"
#include "tools/morvane-release/packs.hpp"
#include "tools/morvane-release/parallel_for.hpp"
#include "tools/morvane-release/progress_meter.hpp"
#include "tools/morvane-release/release_check.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {
namespace {

constexpr size_t bufferSize = size_t{1} << 20;

// The state of one run over one site folder. An empty key_ switches the signature checks off.
class SiteCheck {
 public:
  SiteCheck(std::string site, std::string key) : site_(std::move(site)), key_(std::move(key)) {}

  // An empty channel is the default release and adds no suffix to the label; "beta" would add
  // ".beta". A manifest that cannot be read becomes a problem and ends the call, so its signature
  // is not looked for.
  void manifest(const std::string& channel) {
    const std::string label =
        "api/v1/game/" + std::string(manifestFileName) + (channel.empty() ? "" : "." + channel);
    auto body = os::readFile(manifestFile(site_, channel));
    if (!body) return check_.problem(label + ": " + body.error().message());
    // Passing nullopt without a key keeps "no channel given" distinct from the default channel,
    // whose name is the empty string.
    check_.manifest(label, *body, key_.empty() ? std::nullopt : std::optional(channel));
    if (key_.empty()) return;
    const std::string signatureLabel = label + std::string(signatureSuffix);
    auto signature = os::readFile(signatureFile(site_, channel));
    if (!signature) return check_.problem(signatureLabel + ": " + signature.error().message());
    check_.signature(signatureLabel, key_, *body, *signature);
  }

  // Checks every blob named so far.
  void blobs(unsigned workers, int64_t* checked) {
    // A copy in a vector gives the workers access by index and fixes the order of the report.
    std::vector<std::pair<std::string, NamedBlob>> list(check_.blobs().begin(),
                                                        check_.blobs().end());
    *checked = static_cast<int64_t>(list.size());
    // One slot for each blob: the workers write to different elements, so they need no lock.
    std::vector<std::string> found(list.size());
    const BlobStore store(blobsDir(site_));
    if (workers == 0) workers = defaultWorkers();
    std::vector<std::unique_ptr<char[]>> buffers(workers);
    ProgressMeter meter("verifying", check_.totalBytes(), static_cast<int64_t>(list.size()));
    parallelFor(list.size(), workers, [&](size_t index, unsigned worker) {
      // Each worker's buffer is made at its first item and used again for later ones, so a worker
      // that gets no item allocates nothing.
      if (!buffers[worker]) buffers[worker].reset(new char[bufferSize]);
      found[index] = checkBlob(site_, store, list[index].first, list[index].second,
                               std::span<char>(buffers[worker].get(), bufferSize), meter);
      meter.files().fetch_add(1, std::memory_order_relaxed);
      // A bad blob is recorded in its slot and not through the return value, which is true either
      // way.
      return true;
    });
    for (auto& line : found) {
      if (!line.empty()) check_.problem(std::move(line));
    }
  }

  // Checks every pack named so far: its index, and its bytes against the index.
  void packs(unsigned workers, int64_t* checked) {
    const std::vector<std::pair<std::string, std::string>> list(check_.packs().begin(),
                                                                check_.packs().end());
    *checked = static_cast<int64_t>(list.size());
    std::vector<std::string> found(list.size());
    if (workers == 0) workers = defaultWorkers();
    std::vector<std::unique_ptr<char[]>> buffers(workers);
    // The list holds no pack sizes, so the byte total is given as 0.
    ProgressMeter meter("verifying packs", 0, static_cast<int64_t>(list.size()));
    // Called from the workers, which only read check_ here; problems are added to it after
    // parallelFor is done.
    const auto named = [this](const std::string& digest, int64_t size) {
      return check_.namesFile(digest, size);
    };
    parallelFor(list.size(), workers, [&](size_t index, unsigned worker) {
      if (!buffers[worker]) buffers[worker].reset(new char[bufferSize]);
      std::string problem =
          checkStoredPack(site_, list[index].first, named,
                          std::span<char>(buffers[worker].get(), bufferSize), meter.bytes());
      if (!problem.empty()) {
        found[index] = "pack " + list[index].first + " (" + list[index].second + "): " + problem;
      }
      meter.files().fetch_add(1, std::memory_order_relaxed);
      return true;
    });
    for (auto& line : found) {
      if (!line.empty()) check_.problem(std::move(line));
    }
  }

  std::vector<std::string> take() { return check_.take(); }

 private:
  using NamedBlob = ReleaseCheck::NamedBlob;

  // Returns one finished report line, or an empty string for a good blob. The tests run from cheap
  // to costly: presence, type and size come from a single file lookup, and only a blob that passes
  // them has its bytes read.
  static std::string checkBlob(const std::string& site, const BlobStore& store,
                               const std::string& digest, const NamedBlob& blob,
                               std::span<char> buffer, ProgressMeter& meter) {
    const std::string head = "blob " + digest + " (" + blob.namedBy + ")";
    auto info = os::lstatFile(store.pathOf(digest));
    if (!info) return head + ": missing";
    if (!info->isRegular) return head + ": not a regular file";
    if (info->size != blob.size) {
      return head + ": " + std::to_string(info->size) + " bytes, the manifest says " +
             std::to_string(blob.size);
    }
    if (indexed(blob.size)) {
      auto checked = checkIndexedBlob(site, digest, blob.size, buffer, meter.bytes());
      if (!checked) return head + ": " + checked.error().message();
      // The digest is compared before the index problem is looked at, so a blob with wrong bytes
      // is reported for its bytes and not for an index that disagrees with them.
      if (checked->blob.SHA256 != digest) {
        return head + ": its bytes have the digest " + checked->blob.SHA256;
      }
      return checked->problem.empty() ? std::string() : head + ": " + checked->problem;
    }
    auto hashed = hashFileWith(store.pathOf(digest), buffer, &meter.bytes());
    if (!hashed) return head + ": " + hashed.error().message();
    if (hashed->SHA256 != digest) return head + ": its bytes have the digest " + hashed->SHA256;
    return {};
  }

  std::string site_;
  std::string key_;
  ReleaseCheck check_;
};

}  // namespace

VerifyReport verifySite(const std::string& siteDir, unsigned workers, const std::string& key) {
  VerifyReport report;
  std::vector<std::string> channels;
  // A folder that cannot be listed leaves channels empty and so ends in the same "nothing is
  // published" report as an empty one.
  if (auto names = os::listDir(manifestDir(siteDir))) {
    for (const auto& name : *names) {
      std::string channel;
      if (channelOfManifestFile(name, &channel)) channels.push_back(channel);
    }
  }
  // A directory listing has no promised order; sorting makes the manifests, and the problems they
  // raise, come in the same order on every run.
  std::sort(channels.begin(), channels.end());
  report.manifests = static_cast<int>(channels.size());
  if (channels.empty()) {
    report.problems.push_back("nothing is published: no manifest in " +
                              quoted(manifestDir(siteDir)));
    return report;
  }
  SiteCheck check(siteDir, key);
  for (const auto& channel : channels) check.manifest(channel);
  check.blobs(workers, &report.blobs);
  check.packs(workers, &report.packs);
  report.problems = check.take();
  return report;
}

}  // namespace morvane::tool
