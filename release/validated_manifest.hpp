// A manifest that keeps the release rule, and the digests it names as only such a manifest
// can hand them out. A digest becomes a temporary file's name and a part of an address:
// Apply takes a ValidatedManifest so that it never turns an unchecked one into either.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "release/manifest.hpp"

namespace morvane {

// A content digest ValidHash accepts: 64 lowercase hex digits, nothing that could climb
// out of a folder or into another part of an address. Made only by ValidatedManifest.
class ContentDigest {
 public:
  const std::string& hex() const noexcept { return hex_; }
  bool operator==(const ContentDigest&) const = default;

 private:
  friend class ValidatedManifest;
  explicit ContentDigest(std::string hex) : hex_(std::move(hex)) {}

  std::string hex_;
};

class ValidatedManifest;

// `manifest` once checkReleaseRule accepts it; otherwise the rule's first problem.
Result<ValidatedManifest> validateManifest(Manifest manifest);

// Read-only: what was checked stays as it was checked.
class ValidatedManifest {
 public:
  const Manifest& manifest() const noexcept { return manifest_; }
  const Manifest& operator*() const noexcept { return manifest_; }
  const Manifest* operator->() const noexcept { return &manifest_; }
  // NOLINTNEXTLINE(google-explicit-constructor): reads as the Manifest it is wherever one is read
  operator const Manifest&() const noexcept { return manifest_; }

  // The checked digest of each entry of `plan`, in plan order, where this manifest lists
  // the entry just so (path, size and digest); none for an entry it does not. One pass
  // over the manifest's files; memory in proportion to the plan.
  std::vector<std::optional<ContentDigest>> digestsOf(std::span<const File> plan) const;
  // The packs' digests, in manifest order.
  std::vector<ContentDigest> packDigests() const;

 private:
  friend Result<ValidatedManifest> validateManifest(Manifest manifest);
  explicit ValidatedManifest(Manifest manifest) : manifest_(std::move(manifest)) {}

  Manifest manifest_;
};

}  // namespace morvane
