// rollback: a release from the site's history goes live again for its channel, as a new
// publish of the same files. It gets a new publishedAt (and, for a signed site, a new
// signature), so launchers that take only signed releases newer than the last one they
// installed take it too: going back is a step forward in time.
#pragma once

#include <string>

#include "base/error.hpp"
#include "release/manifest.hpp"

namespace morvane::tool {

struct RollbackOptions {
  std::string siteDir;
  std::string version;  // the release to go back to, as its manifest names it
  std::string channel;  // empty: the default release
  // A signing key's PEM file: the new manifest is signed. Empty: it goes out unsigned and
  // a signature left by an earlier release is removed.
  std::string signKey;
};

struct RollbackReport {
  Manifest manifest;  // as it is live now
  std::string manifestPath;
  std::string signaturePath;  // empty when unsigned
};

// Refuses (errc::invalid_argument) a version the channel's history does not hold, a
// release whose blobs are no longer all in the store (a prune took them), and a release
// the launcher would refuse. The latest release of that version is the one taken.
Result<RollbackReport> rollback(const RollbackOptions& options);

}  // namespace morvane::tool
