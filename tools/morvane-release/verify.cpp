#include "tools/morvane-release/verify.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "os/os.hpp"
#include "release/manifest.hpp"
#include "tools/morvane-release/blob_store.hpp"
#include "tools/morvane-release/parallel_for.hpp"
#include "tools/morvane-release/progress_meter.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {
namespace {

constexpr size_t bufferSize = size_t{1} << 20;

// A blob some manifest names, with who named it first (for the problem line).
struct NamedBlob {
  int64_t size = 0;
  std::string namedBy;
};

class SiteCheck {
 public:
  explicit SiteCheck(std::string site) : site_(std::move(site)) {}

  void manifest(const std::string& channel) {
    const std::string label =
        "api/v1/game/" + std::string(manifestFileName) + (channel.empty() ? "" : "." + channel);
    auto body = os::readFile(manifestFile(site_, channel));
    if (!body) return problem(label + ": " + body.error().message());
    auto manifest = decodeManifest(*body);
    if (!manifest) return problem(label + ": does not decode: " + manifest.error().message());
    auto valid = validateManifest(*manifest);
    if (!valid) problem(label + ": the launcher refuses it: " + valid.error().message());
    entries(label, *manifest);
  }

  // Checks every blob named so far.
  void blobs(unsigned workers, int64_t* checked) {
    std::vector<std::pair<std::string, NamedBlob>> list(blobs_.begin(), blobs_.end());
    *checked = static_cast<int64_t>(list.size());
    int64_t totalBytes = 0;
    for (const auto& [digest, blob] : list) totalBytes += std::max<int64_t>(blob.size, 0);
    std::vector<std::string> found(list.size());
    const BlobStore store(blobsDir(site_));
    if (workers == 0) workers = defaultWorkers();
    std::vector<std::unique_ptr<char[]>> buffers(workers);
    ProgressMeter meter("verifying", totalBytes, static_cast<int64_t>(list.size()));
    parallelFor(list.size(), workers, [&](size_t index, unsigned worker) {
      if (!buffers[worker]) buffers[worker].reset(new char[bufferSize]);
      found[index] = checkBlob(store, list[index].first, list[index].second,
                               std::span<char>(buffers[worker].get(), bufferSize), meter);
      meter.files().fetch_add(1, std::memory_order_relaxed);
      return true;
    });
    for (auto& line : found) {
      if (!line.empty()) problem(std::move(line));
    }
  }

  std::vector<std::string> take() { return std::move(problems_); }

 private:
  void problem(std::string line) { problems_.push_back(std::move(line)); }

  void entries(const std::string& label, const Manifest& manifest) {
    std::set<std::string> paths;
    for (const auto& file : manifest.Files) {
      const std::string name = label + ": file " + quoted(file.Path);
      if (!ValidPath(file.Path)) problem(name + ": the path is not a valid release path");
      if (!paths.insert(file.Path).second) problem(name + ": listed more than once");
      named(name, file);
    }
    if (!ValidPath(manifest.Executable)) {
      problem(label + ": the executable " + quoted(manifest.Executable) +
              " is not a valid release path");
    } else if (!paths.contains(manifest.Executable)) {
      problem(label + ": the executable " + quoted(manifest.Executable) +
              " is not among the files");
    }
    if (manifest.Launcher) named(label + ": the launcher", *manifest.Launcher);
  }

  void named(const std::string& name, const File& file) {
    if (file.Size < 0) problem(name + ": negative size " + std::to_string(file.Size));
    if (!ValidHash(file.SHA256)) {
      return problem(name + ": the digest " + quoted(file.SHA256) +
                     " is not 64 lowercase hexadecimal digits");
    }
    const auto [it, added] = blobs_.emplace(file.SHA256, NamedBlob{file.Size, name});
    if (!added && it->second.size != file.Size) {
      problem(name + ": blob " + file.SHA256 + " has the size " + std::to_string(file.Size) +
              " here and " + std::to_string(it->second.size) + " in " + it->second.namedBy);
    }
  }

  static std::string checkBlob(const BlobStore& store, const std::string& digest,
                               const NamedBlob& blob, std::span<char> buffer,
                               ProgressMeter& meter) {
    const std::string head = "blob " + digest + " (" + blob.namedBy + ")";
    auto info = os::lstatFile(store.pathOf(digest));
    if (!info) return head + ": missing";
    if (!info->isRegular) return head + ": not a regular file";
    if (info->size != blob.size) {
      return head + ": " + std::to_string(info->size) + " bytes, the manifest says " +
             std::to_string(blob.size);
    }
    auto hashed = hashFileWith(store.pathOf(digest), buffer, &meter.bytes());
    if (!hashed) return head + ": " + hashed.error().message();
    if (hashed->sha256 != digest) return head + ": its bytes have the digest " + hashed->sha256;
    return {};
  }

  std::string site_;
  std::map<std::string, NamedBlob> blobs_;
  std::vector<std::string> problems_;
};

}  // namespace

VerifyReport verifySite(const std::string& siteDir, unsigned workers) {
  VerifyReport report;
  std::vector<std::string> channels;
  if (auto names = os::listDir(manifestDir(siteDir))) {
    for (const auto& name : *names) {
      std::string channel;
      if (channelOfManifestFile(name, &channel)) channels.push_back(channel);
    }
  }
  std::sort(channels.begin(), channels.end());
  report.manifests = static_cast<int>(channels.size());
  if (channels.empty()) {
    report.problems.push_back("nothing is published: no manifest in " +
                              quoted(manifestDir(siteDir)));
    return report;
  }
  SiteCheck check(siteDir);
  for (const auto& channel : channels) check.manifest(channel);
  check.blobs(workers, &report.blobs);
  report.problems = check.take();
  return report;
}

}  // namespace morvane::tool
