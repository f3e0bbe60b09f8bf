/*
 * Turns a manifest that passes the release rule into a ValidatedManifest and hands out its digests
 * as ContentDigest values. The constructors are private and the manifest is read-only afterwards,
 * so digestsOf and packDigests rely on that one check and do not repeat it.
 */
#include "release/validated_manifest.hpp"

#include <string_view>
#include <unordered_map>

#include "release/release_rule.hpp"

namespace morvane {

Result<ValidatedManifest> validateManifest(Manifest manifest) {
  if (Status valid = checkReleaseRule(manifest); !valid) return fail(std::move(valid.error()));
  return ValidatedManifest(std::move(manifest));
}

std::vector<std::optional<ContentDigest>> ValidatedManifest::digestsOf(
    std::span<const File> plan) const {
  std::vector<std::optional<ContentDigest>> digests(plan.size());
  if (plan.empty()) return digests;
  // A plan may name a file more than once; each entry gets its digest.
  std::unordered_multimap<std::string_view, size_t> wanted;
  wanted.reserve(plan.size());
  // The keys are views into the plan's paths; the indexes put each digest back in plan order.
  for (size_t i = 0; i < plan.size(); ++i) wanted.emplace(plan[i].Path, i);
  for (const File& file : manifest_.Files) {
    const auto [first, last] = wanted.equal_range(file.Path);
    for (auto entry = first; entry != last; ++entry) {
      // A matching path is not enough: an entry that differs otherwise keeps its empty slot.
      if (plan[entry->second] == file) digests[entry->second] = ContentDigest(file.SHA256);
    }
  }
  return digests;
}

std::vector<ContentDigest> ValidatedManifest::packDigests() const {
  std::vector<ContentDigest> packs;
  packs.reserve(manifest_.Packs.size());
  for (const std::string& pack : manifest_.Packs) packs.push_back(ContentDigest(pack));
  return packs;
}

}  // namespace morvane
