// Making a manifest the live release of a channel in a site folder, in the order that keeps
// every reader safe: the copy in the history first (prune never loses a live release), then
// the signature, then the manifest. A launcher that comes between the last two sees the old
// manifest with the new signature, which fails to verify, and fetches both again; the other
// order would show a first release without any signature.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace morvane::tool {

struct LiveRelease {
  std::string manifestPath;
  std::string signaturePath;  // empty when unsigned
};

// Puts `text` live for `channel`, each file dated past the one it replaces
// (validator_time.hpp). With no `signature` a signature left by an earlier release is
// removed: it signs nothing that is served now. The caller holds the site lock.
Result<LiveRelease> putLive(const std::string& site, const std::string& channel,
                            const std::string& text, const std::optional<std::string>& signature);

}  // namespace morvane::tool
