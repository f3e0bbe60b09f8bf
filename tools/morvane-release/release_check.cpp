/*
 * Collects the faults of published manifests as problem lines, along with the blobs and packs
 * those manifests name. A fault is noted rather than returned, so one object can take several
 * manifests and signatures in turn. File and launcher entries go through named(), which fills the
 * blob map that namesFile() and totalBytes() read, so those two answer only for manifests already
 * passed in.
 */
#include "tools/morvane-release/release_check.hpp"

#include <cstdint>

#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/manifest.hpp"
#include "release/release_rule.hpp"

namespace morvane::tool {

void ReleaseCheck::signature(const std::string& label, std::string_view key, std::string_view body,
                             std::string_view signature) {
  // Two layers: an error means the check itself could not be made, false means it was made and the
  // signature did not match.
  auto verified = os::verifySignature(key, body, signature);
  if (!verified) return problem(label + ": " + verified.error().message());
  if (!*verified) {
    problem(label + ": does not verify: the manifest was changed after signing, or signed " +
            "with another key");
  }
}

void ReleaseCheck::manifest(const std::string& label, std::string_view body,
                            const std::optional<std::string>& signedFor) {
  auto manifest = decodeManifest(body);
  if (!manifest) return problem(label + ": does not decode: " + manifest.error().message());
  if (signedFor && manifest->Channel != *signedFor) {
    problem(label + ": names the channel " + quoted(manifest->Channel) + " as its own, not " +
            quoted(*signedFor) + "; a launcher with the key refuses it");
  }
  // A manifest that breaks the rule still has its names gathered below.
  releaseRuleProblems(*manifest, [&](const Error& refused) {
    problem(label + ": the launcher refuses it: " + refused.message());
    return true;
  });
  for (const auto& file : manifest->Files) named(label + ": file " + quoted(file.Path), file);
  if (const auto& launcher = manifest->Launcher) named(label + ": the launcher", *launcher);
  for (const auto& pack : manifest->Packs) {
    if (ValidHash(pack)) packs_.emplace(pack, label + ": pack");
  }
}

bool ReleaseCheck::namesFile(const std::string& digest, int64_t size) const {
  const auto found = blobs_.find(digest);
  return found != blobs_.end() && found->second.size == size;
}

int64_t ReleaseCheck::totalBytes() const noexcept {
  int64_t total = 0;
  for (const auto& [digest, blob] : blobs_) {
    // Sizes in the map are never negative, so a sum can only overflow upwards and is capped.
    if (__builtin_add_overflow(total, blob.size, &total)) return INT64_MAX;
  }
  return total;
}

void ReleaseCheck::named(const std::string& name, const File& file) {
  // A digest or size the rule refused names no blob worth looking for.
  if (file.Size < 0 || !ValidHash(file.SHA256)) return;
  // The first size stays: for sizes 10, 12, 10 only the second is a problem.
  const auto [it, added] = blobs_.emplace(file.SHA256, NamedBlob{file.Size, name});
  if (!added && it->second.size != file.Size) {
    problem(name + ": blob " + file.SHA256 + " has the size " + std::to_string(file.Size) +
            " here and " + std::to_string(it->second.size) + " in " + it->second.namedBy);
  }
}

}  // namespace morvane::tool
