#include "release/release_path.hpp"

#include "base/ascii.hpp"
#include "base/control_characters.hpp"

namespace morvane {

// The state file and the download folder belong to the launcher: a release file there
// would be overwritten by the record, or removed with the folder after every apply. Deeper
// down they would be harmless to the launcher, but a folder of that name at the top of a
// fresh game folder is made before the record can be, so no element may take them.
bool launcherOwnName(std::string_view element) noexcept {
  if (equalsIgnoringAsciiCase(element, downloadDirName) ||
      equalsIgnoringAsciiCase(element, stateFileName)) {
    return true;
  }
  // The record is replaced through a temporary file beside it: "<name>.tmp-<pid>" on
  // Windows, ".<name>.tmp-<pid>" on Linux.
  if (element.starts_with('.') && startsWithIgnoringAsciiCase(element.substr(1), stateFileName) &&
      startsWithIgnoringAsciiCase(element.substr(1 + stateFileName.size()), ".tmp")) {
    return true;
  }
  return startsWithIgnoringAsciiCase(element, stateFileName) &&
         startsWithIgnoringAsciiCase(element.substr(stateFileName.size()), ".tmp");
}

std::string cleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Below this length the result holds only ".." elements (or the root), which a later
  // ".." must not eat.
  size_t floor = out.size();
  size_t i = rooted ? 1 : 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        const size_t cut = out.find_last_of('/');
        out.resize(cut == std::string::npos || cut < floor ? floor : cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(element);
  }
  if (out.empty()) return ".";
  return out;
}

bool ValidPath(std::string_view path) noexcept {
  if (path.empty()) return false;
  // A NUL would cut the name short at the system call; other controls break log lines.
  if (hasControlCharacter(path)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.front() == '/') return false;
  if (path.find(':') != std::string_view::npos) return false;
  // Cleaning allocates; a path of plain elements is its own cleaning, so the check can be
  // made on the elements themselves and the rest of the steps follow from it.
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string_view element =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (element.empty() || element == "." || element == ".." || launcherOwnName(element)) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool ValidHash(std::string_view digest) noexcept {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace morvane
