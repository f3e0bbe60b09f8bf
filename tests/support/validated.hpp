// Hand-made manifests as Apply takes them.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "release/validated_manifest.hpp"

namespace morvane::test {

// `manifest` once the release rule accepts it; a manifest it refuses ends the test that
// made it, with the rule's message.
inline ValidatedManifest validated(Manifest manifest) {
  auto checked = validateManifest(std::move(manifest));
  if (!checked) throw std::runtime_error("manifest refused: " + checked.error().message());
  return std::move(*checked);
}

// `file`'s digest, checked as a release that lists only `file` checks it.
inline ContentDigest checkedDigest(const File& file) {
  const File plan[] = {file};
  auto digests = validated(Manifest{.Version = "1",
                                    .PublishedAt = {},
                                    .Channel = "",
                                    .Executable = file.Path,
                                    .Files = {file},
                                    .Launcher = std::nullopt,
                                    .Packs = {}})
                     .digestsOf(plan);
  return std::move(*digests.front());  // NOLINT(bugprone-unchecked-optional-access): listed
}

}  // namespace morvane::test
