#include "release/release_path_set.hpp"

#include "os/os.hpp"

namespace morvane {
namespace {

// Code points of UTF-8 text: continuation bytes are not counted.
size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

ReleasePathSet::ReleasePathSet(const std::vector<File>& files, SameFile sameFile)
    : sameFile_(std::move(sameFile)) {
  for (const File& file : files) exact_.insert(file.Path);
  // Asking the comparison itself keeps the platform's rule in one place.
  if (!sameFile_("a", "A")) return;
  for (const std::string_view path : exact_) byLength_[characterCount(path)].push_back(path);
}

bool ReleasePathSet::holds(std::string_view path) const {
  if (exact_.contains(path)) return true;
  const auto group = byLength_.find(characterCount(path));
  if (group == byLength_.end()) return false;
  for (const std::string_view listed : group->second) {
    if (sameFile_(listed, path)) return true;
  }
  return false;
}

ReleasePathSet::SameFile sameFileBelow(std::string dir) {
  return [dir = std::move(dir)](std::string_view a, std::string_view b) {
    return os::samePathText(os::releasePathOnDisk(dir, a), os::releasePathOnDisk(dir, b));
  };
}

}  // namespace morvane
