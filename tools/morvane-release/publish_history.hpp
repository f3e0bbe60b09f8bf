// The releases a site has published, kept for prune: each publish adds a copy of the
// manifest it wrote to .morvane/history/ in the site folder, named by the time it was
// published and the manifest's own file name:
//   .morvane/history/20261216T052100.123456789Z.manifest        the default release
//   .morvane/history/20261216T060000.000000001Z.manifest.beta   a release of "beta"
// The folder is hidden, so neither serve nor the documented nginx configuration hands it
// out, and it is never uploaded. A release stays in players' hands from its publish until
// the next publish of its channel, which the names tell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "os/os.hpp"

namespace morvane::tool {

struct PastRelease {
  std::string channel;  // "" for the default release
  os::TimePoint publishedAt;
  std::string path;  // the copy of its manifest
};

std::string historyDir(std::string_view site);

// Adds the manifest `text` of `channel`, published at `at`, to the history.
Status recordRelease(std::string_view site, std::string_view channel, std::string_view text,
                     os::TimePoint at);

// A channel whose manifest was published before its history began (by hand, or by a tool
// that kept none) gets that manifest recorded at the file's time, so the release the next
// publish replaces is known like any other. Nothing happens when the channel has a
// history or no manifest.
Status recordUnrecordedRelease(std::string_view site, std::string_view channel);

// Every release in the history, oldest first (ties in channel order). Names that are not
// history entries (temporary files of an interrupted write) are left out. A site
// without history has an empty one.
Result<std::vector<PastRelease>> readHistory(std::string_view site);

// The file name's time part: "20261216T052100.123456789Z".
std::string historyStamp(os::TimePoint at);

}  // namespace morvane::tool
