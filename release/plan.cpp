// The update plan: which manifest files must be downloaded. Each test is cheaper than
// the next, so a file is read in full only when status and record cannot settle it.
#include "os/os.hpp"
#include "release/hash.hpp"
#include "release/updater.hpp"

namespace morvane {
namespace {

bool recordVouches(const installed& state, const File& file, const os::FileInfo& info) {
  const auto record = state.Files.find(file.Path);
  return record != state.Files.end() && record->second.SHA256 == file.SHA256 &&
         record->second.ModTime == info.modTime;
}

bool isCurrent(const installed& state, const File& file, const std::string& path) {
  auto info = os::statFile(path);
  if (!info || info->size != file.Size) return false;
  if (recordVouches(state, file, *info)) return true;
  auto digest = HashFile(path);
  return digest && digest->SHA256 == file.SHA256;
}

}  // namespace

std::vector<File> Updater::Plan(const morvane::Manifest& manifest) const {
  return Plan(manifest, readState());
}

std::vector<File> Updater::Plan(const morvane::Manifest& manifest, const installed& record) const {
  std::vector<File> plan;
  for (const File& file : manifest.Files) {
    if (!isCurrent(record, file, localPath(file.Path))) plan.push_back(file);
  }
  return plan;
}

}  // namespace morvane
