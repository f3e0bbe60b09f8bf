// upload: copies a published site folder to the static host's folder in the order that
// never shows a player a release before its bytes, through rsync (a local folder, or
// anything rsync reaches: host:path, rsync://host/module/path):
//   1. game/ (blobs and chunk indexes) without hidden names, skipping names the host has
//      already at their length (a digest names one content); rsync writes each file under
//      a hidden temporary name beside it and renames it into place, and the documented origin
//      answers 404 for hidden names, so no cache ever sees half a file;
//   2. per channel, the signature (if any), then the manifest, each renamed into place;
//      into a local folder a file the host holds byte for byte is left alone, and a
//      replaced one is dated past the second of the one it replaces (validator_time.hpp);
//      to another machine each keeps the time the publish gave it.
// Nothing is ever deleted at the host (deleting is prune's job, on the host's copy), and
// neither the publish history nor leftovers of a publish are sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace morvane::tool {

struct UploadOptions {
  std::string siteDir;
  std::string target;           // the host's site folder as rsync names it
  std::string rsync = "rsync";  // the program, found on PATH
};

struct UploadReport {
  std::vector<std::string> manifests;  // files of api/v1/game/ sent or put in place, in order
};

// Refuses a site whose manifests do not decode or name blobs the folder does not hold;
// holds the site's lock, so that no publish or prune changes it meanwhile.
Result<UploadReport> upload(const UploadOptions& options);

}  // namespace morvane::tool
