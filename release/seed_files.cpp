#include "release/seed_files.hpp"

#include "os/os.hpp"
#include "release/part_file.hpp"

namespace morvane {
namespace {

// `releasePath` below `gameDir` when every folder on the way is a folder and the file a
// regular file, none of them a link; empty otherwise.
std::string unlinkedRegularFile(const std::string& gameDir, std::string_view releasePath) {
  std::string path = gameDir;
  for (;;) {
    const size_t slash = releasePath.find('/');
    path = os::joinPath(path, releasePath.substr(0, slash));
    auto info = os::lstatFile(path);
    if (!info || info->isSymlink) return {};
    if (slash == std::string_view::npos) return info->isRegular && info->size > 0 ? path : "";
    if (!info->isDirectory) return {};
    releasePath.remove_prefix(slash + 1);
  }
}

}  // namespace

std::vector<std::string> seedFiles(const std::string& gameDir, std::string_view releasePath,
                                   const std::string& downloadDir, std::string_view digest,
                                   const std::string& ownSeed) {
  std::vector<std::string> seeds;
  if (std::string old = unlinkedRegularFile(gameDir, releasePath); !old.empty()) {
    seeds.push_back(std::move(old));
  }
  if (auto info = os::lstatFile(ownSeed); info && info->isRegular) seeds.push_back(ownSeed);
  for (std::string& part : leftoverParts(downloadDir, digest)) seeds.push_back(std::move(part));
  return seeds;
}

}  // namespace morvane
