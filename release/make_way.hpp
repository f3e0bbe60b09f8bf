// What stands where a release file goes. Between two releases a folder can become a file
// and a file a folder: the old release's file sits where the new one needs a folder, or
// the old release's folder where the new one puts a file. What the install record names
// was installed by the launcher and may go; anything else is the player's and stays.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "release/updater.hpp"

namespace morvane {

class WayMaker {
 public:
  // `record` is the install record the apply started from; both must outlive this.
  WayMaker(const Updater& updater, const installed& record) : updater_(updater), record_(record) {}

  // Whether `path` can be put in place: no error when nothing stands in its way or
  // everything that does is named by the record; otherwise errc::in_the_way naming the
  // first file of the player's that does. Only looks. Folders found sound are remembered,
  // so a plan of many files below few folders looks at each folder once.
  Status check(std::string_view path);

  // Removes what the record names and stands in the way of `path`: a file where one of
  // its folders goes, or a folder (every file in it named by the record; then the emptied
  // folders) where the file itself goes. Nothing is removed when a player's file is in
  // the way (errc::in_the_way). Several workers may clear one way at once.
  Status clear(std::string_view path) const;

 private:
  Status walk(std::string_view path, bool remove, std::set<std::string, std::less<>>* sound) const;
  Status clearFolder(const std::string& path, bool remove) const;
  Error playerFile(std::string_view releasePath, std::string_view blocked) const;
  bool recorded(std::string_view path) const;

  const Updater& updater_;
  const installed& record_;
  std::set<std::string, std::less<>> soundFolders_;
};

}  // namespace morvane
