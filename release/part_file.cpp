#include "release/part_file.hpp"

#include <map>

#include "os/os.hpp"
#include "release/release_path.hpp"

namespace morvane {

namespace {
constexpr std::string_view partSuffix = ".part";
constexpr std::string_view seedSuffix = ".seed.part";
constexpr size_t digestLength = 64;

// Whether the part `name` was written by this process: after the digest and an optional
// "-<copy>", its id between dots.
bool ownPart(std::string_view name) {
  std::string_view rest = name.substr(digestLength);
  if (rest.starts_with('-')) {
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot);
  }
  const std::string id = "." + std::to_string(os::processId()) + ".";
  return rest.starts_with(id);
}

struct Part {
  std::string path;
  int64_t size = 0;
};

// The regular files of `downloadDir` that isPartFileName accepts, by digest.
std::multimap<std::string, Part, std::less<>> partsIn(const std::string& downloadDir) {
  std::multimap<std::string, Part, std::less<>> parts;
  auto names = os::listDir(downloadDir);
  if (!names) return parts;
  for (const std::string& name : *names) {
    if (!isPartFileName(name)) continue;
    std::string path = os::joinPath(downloadDir, name);
    auto info = os::lstatFile(path);
    if (!info || !info->isRegular) continue;
    parts.emplace(name.substr(0, digestLength), Part{std::move(path), info->size});
  }
  return parts;
}

}  // namespace

std::string partFileName(std::string_view digest, int copy) {
  std::string name(digest);
  // Copy 2 in process 412 gives "<digest>-2.412.part"; copy 1 carries no number.
  if (copy > 1) name += "-" + std::to_string(copy);
  name += "." + std::to_string(os::processId());
  name += partSuffix;
  return name;
}

std::string seedPartName(std::string_view partName) {
  std::string name(partName.substr(0, partName.size() - partSuffix.size()));
  name += seedSuffix;
  return name;
}

bool isPartFileName(std::string_view name) {
  // At least 69 characters, so digest and suffix cannot overlap; whatever stands between them is
  // accepted.
  return name.size() >= digestLength + partSuffix.size() && name.ends_with(partSuffix) &&
         ValidHash(name.substr(0, digestLength));
}

std::vector<std::string> leftoverParts(const std::string& downloadDir, std::string_view digest) {
  std::vector<std::string> paths;
  auto names = os::listDir(downloadDir);
  if (!names) return paths;
  for (const std::string& name : *names) {
    if (!isPartFileName(name) || !name.starts_with(digest) || ownPart(name)) continue;
    std::string path = os::joinPath(downloadDir, name);
    if (auto info = os::lstatFile(path); !info || !info->isRegular) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

void removeStaleParts(const std::string& downloadDir,
                      const std::function<bool(std::string_view digest)>& keep, DropLog* drops) {
  const auto parts = partsIn(downloadDir);
  for (auto at = parts.begin(); at != parts.end();) {
    const auto [first, last] = parts.equal_range(at->first);
    auto largest = last;
    if (keep && keep(at->first)) {
      for (auto p = first; p != last; ++p) {
        if (largest == last || p->second.size > largest->second.size) largest = p;
      }
    }
    for (auto p = first; p != last; ++p) {
      if (p != largest)
        noteDropped(drops, "stale temporary file not removed", os::removeFile(p->second.path));
    }
    at = last;
  }
}

}  // namespace morvane
