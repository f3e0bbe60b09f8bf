// The release paths a manifest lists, asked "does the release still own this file?".
// It refers to the manifest's texts, so the manifest must outlive it.
//
// Two texts can name one file: on Windows, names that differ only in letter case do. A
// release that renames "Data.pak" to "data.pak" must not lose the file it just wrote when
// the old name is cleaned up, so membership is decided by the platform's own comparison
// of file names, kept in the one function handed in here.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "release/manifest.hpp"

namespace morvane {

class ReleasePathSet {
 public:
  // Whether two release paths name the same file on disk. Asked by holds(), on its
  // caller's thread.
  using SameFile = std::function<bool(std::string_view, std::string_view)>;

  ReleasePathSet(const std::vector<File>& files, SameFile sameFile);

  // True when some listed path names the same file as `path`.
  bool holds(std::string_view path) const;

 private:
  SameFile sameFile_;
  std::unordered_set<std::string_view> exact_;
  // Only filled when the comparison ignores letter case: listed paths grouped by their
  // number of characters, which case mapping keeps, so a lookup compares few of them.
  std::unordered_map<size_t, std::vector<std::string_view>> byLength_;
};

// The comparison of file names on this platform, for paths below the game folder `dir`.
ReleasePathSet::SameFile sameFileBelow(std::string dir);

}  // namespace morvane
