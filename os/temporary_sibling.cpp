// The temporary files that are written whole and renamed over their targets: one name per
// process, and the clean-up of the ones a killed run left.
#include <string>

#include "os/os.hpp"

namespace morvane::os {
namespace {

constexpr std::string_view tmpMark = ".tmp-";

std::string_view nameOf(std::string_view path) {
  const size_t cut = path.find_last_of(pathSeparator() == '/' ? "/" : "/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string temporarySibling(std::string_view path) {
  return joinPath(parentPath(path), "." + std::string(nameOf(path)) + std::string(tmpMark) +
                                        std::to_string(processId()));
}

bool isTemporarySiblingName(std::string_view name, std::string_view of) {
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  if (!name.starts_with(of)) return false;
  name.remove_prefix(of.size());
  if (!name.starts_with(tmpMark)) return false;
  name.remove_prefix(tmpMark.size());
  if (name.empty() || name.size() > 20) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void removeTemporarySiblings(const std::string& path) {
  const std::string dir = parentPath(path);
  auto names = listDir(dir);
  if (!names) return;
  const std::string_view of = nameOf(path);
  for (const std::string& name : *names) {
    if (!isTemporarySiblingName(name, of)) continue;
    const std::string leftover = joinPath(dir, name);
    // A folder or a link under such a name was not written by a launcher.
    if (auto info = lstatFile(leftover); !info || !info->isRegular) continue;
    // A leftover that stays harms nothing: the next write makes its own sibling anew.
    (void)removeFile(leftover);
  }
}

}  // namespace morvane::os
