/*
 * Collects the regular files of a game folder into the list a release is made from. listGameFiles
 * checks that the root is a folder, then walk goes down depth first, carrying two paths for each
 * name: the disk path to open and the release path to publish. The first entry that cannot be
 * accepted ends the whole listing with an error, so a caller gets the complete list or none.
 */
#include "tools/morvane-release/game_files.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "os/os.hpp"
#include "release/manifest.hpp"
#include "release/updater.hpp"

namespace morvane::tool {
namespace {

std::unexpected<Error> refuse(std::string what) {
  return fail(makeError(errc::invalid_argument, std::move(what)));
}

// `prefix` is the release path of `dir` and is empty at the top only. On an error `out` keeps what
// was found so far; listGameFiles then drops it.
Status walk(const std::string& dir, const std::string& prefix, std::vector<GameFile>& out) {
  auto names = os::listDir(dir);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    // A game folder the launcher installed holds its record, its download folder and
    // perhaps a record's temporary file at the top: they are the launcher's, not the game's.
    if (prefix.empty() && launcherOwnName(name)) continue;
    const std::string full = dir + "/" + name;
    // The entry itself is examined, not what a link points to: following a link to a parent folder
    // would make the recursion endless.
    auto info = os::lstatFile(full);
    if (!info) return fail(info.error());
    if (info->isSymlink) {
      return refuse("symbolic link in the game folder: " + quoted(relative) +
                    " (a release holds regular files only; copy the file it points to)");
    }
    if (!validUtf8(relative)) return refuse("file name is not valid UTF-8: " + quoted(relative));
    if (info->isDirectory) {
      auto inner = walk(full, relative, out);
      if (!inner) return inner;
      continue;
    }
    if (!info->isRegular) return refuse("not a regular file: " + quoted(relative));
    if (!ValidPath(relative)) {
      return refuse("file name not allowed in a release: " + quoted(relative) +
                    " (a release path may hold neither \"\\\" nor \":\" nor control characters, "
                    "and none of its folders or files may take the launcher's own names " +
                    morvane::quoted(stateFileName) + " and " + morvane::quoted(downloadDirName) +
                    ")");
    }
    out.push_back(GameFile{relative, full, info->size});
  }
  return {};
}

}  // namespace

Result<std::vector<GameFile>> listGameFiles(const std::string& gameDir) {
  auto root = os::statFile(gameDir);
  if (!root) return fail(root.error());
  if (!root->isDirectory) return refuse("the game folder " + quoted(gameDir) + " is not a folder");
  std::vector<GameFile> files;
  auto walked = walk(os::cleanPath(gameDir), "", files);
  if (!walked) return fail(walked.error());
  // The walk's order is not the order of the paths: with a folder "a" holding "x" beside a file
  // "a-b", "a-b" sorts before "a/x", because "-" is a lower byte than "/".
  std::sort(files.begin(), files.end(),
            [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace morvane::tool
