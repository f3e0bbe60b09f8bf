#include "release/make_way.hpp"

#include <vector>

#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/messages.hpp"

namespace morvane {
namespace {

// A folder that was emptied of the record's files, and the files themselves, in the order
// they can go: files first, then folders deepest first.
struct Contents {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

}  // namespace

bool WayMaker::recorded(std::string_view path) const {
  return record_.Files.find(std::string(path)) != record_.Files.end();
}

Error WayMaker::playerFile(std::string_view releasePath, std::string_view blocked) const {
  return makeError(errc::in_the_way,
                   release_messages::inTheWay(releasePath, updater_.localPath(blocked)));
}

Status WayMaker::check(std::string_view path) { return walk(path, false, &soundFolders_); }

Status WayMaker::clear(std::string_view path) const { return walk(path, true, nullptr); }

Status WayMaker::walk(std::string_view path, bool remove,
                      std::set<std::string, std::less<>>* sound) const {
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    const std::string_view folder = path.substr(0, slash);
    if (sound != nullptr && sound->contains(folder)) continue;
    // Followed like any folder the launcher writes through: a player may link a folder of
    // the game to another disk.
    auto info = os::statFile(updater_.localPath(folder));
    // Nothing deeper can exist; making the folders reports any other trouble.
    if (!info) break;
    if (info->isDirectory) {
      if (sound != nullptr) sound->emplace(folder);
      continue;
    }
    if (!recorded(folder)) return fail(playerFile(path, folder));
    if (remove) {
      if (auto removed = os::removeFile(updater_.localPath(folder));
          !removed && !is(removed.error(), std::errc::no_such_file_or_directory)) {
        return removed;
      }
    }
    break;
  }
  auto target = os::lstatFile(updater_.localPath(path));
  if (!target || !target->isDirectory) return {};
  return clearFolder(std::string(path), remove);
}

Status WayMaker::clearFolder(const std::string& path, bool remove) const {
  // Everything inside is looked at before anything goes, so that a player's file found
  // late costs nothing that was found early.
  Contents contents;
  std::vector<std::string> pending{path};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    contents.folders.push_back(folder);
    auto names = os::listDir(updater_.localPath(folder));
    if (!names) return fail(std::move(names.error()));
    for (const std::string& name : *names) {
      std::string inside = folder + "/" + name;
      auto info = os::lstatFile(updater_.localPath(inside));
      if (info && info->isDirectory) {
        pending.push_back(std::move(inside));
      } else if (recorded(inside)) {
        contents.files.push_back(std::move(inside));
      } else {
        return fail(playerFile(path, inside));
      }
    }
  }
  if (!remove) return {};
  for (const std::string& file : contents.files) {
    if (auto removed = os::removeFile(updater_.localPath(file));
        !removed && !is(removed.error(), std::errc::no_such_file_or_directory)) {
      return removed;
    }
  }
  // Listed parents first, so the deepest folders go first; a folder that is not empty
  // (a file came in meanwhile) stays, and the rename into its place reports it: its
  // error here says nothing the rename will not.
  for (auto folder = contents.folders.rbegin(); folder != contents.folders.rend(); ++folder) {
    (void)os::removeFolder(updater_.localPath(*folder));
  }
  return {};
}

}  // namespace morvane
