// publish: a game folder becomes a release on a site folder. Every file's bytes go into
// the site's blob store under their digest, then the manifest that names them is written
// last, so that a site being served never names a blob it does not have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "release/manifest.hpp"
#include "tools/morvane-release/packs.hpp"

namespace morvane::tool {

struct PublishOptions {
  std::string gameDir;
  std::string siteDir;
  std::string version;
  std::string executable;  // release path of the game's program; must be a file of gameDir
  std::string launcher;    // a bare launcher build to publish beside the game; empty: none
  std::string channel;     // empty: the default release
  // A signing key's PEM file: the manifest's signature is written beside it. Empty: the
  // release goes out unsigned, and a signature left by an earlier publish is removed.
  std::string signKey;
  unsigned workers = 0;  // hashing threads; 0: one per hardware thread
  // Flush the blobs to the disk before the manifest names them. Only tests and
  // benchmarks on throw-away folders have a reason to turn it off.
  bool sync = true;
  PackRule packRule;  // how the small files are grouped into packs
};

struct PublishReport {
  Manifest manifest;
  std::string manifestPath;
  std::string signaturePath;  // empty when unsigned
  int64_t blobsWritten = 0;   // blobs that were not in the store before
  int64_t bytesWritten = 0;
  int64_t indexesWritten = 0;  // chunk indexes of big blobs that the site lacked
  int64_t packsWritten = 0;    // packs of small files that the site lacked
  // Names that Windows players' programs would stumble over; published all the same.
  std::vector<std::string> warnings;
};

Result<PublishReport> publish(const PublishOptions& options);

}  // namespace morvane::tool
