/*
 * Builds and recognises the names of download temporaries, and clears leftovers by those names.
 */
#include "release/part_file.hpp"

#include "os/os.hpp"
#include "release/release_path.hpp"

namespace morvane {

namespace {
constexpr std::string_view partSuffix = ".part";
constexpr size_t digestLength = 64;
}  // namespace

std::string partFileName(std::string_view digest, int copy) {
  std::string name(digest);
  // Copy 2 in process 412 gives "<digest>-2.412.part"; copy 1 carries no number.
  if (copy > 1) name += "-" + std::to_string(copy);
  name += "." + std::to_string(os::processId());
  name += partSuffix;
  return name;
}

bool isPartFileName(std::string_view name) {
  // At least 69 characters, so digest and suffix cannot overlap; whatever stands between them is
  // accepted.
  return name.size() >= digestLength + partSuffix.size() && name.ends_with(partSuffix) &&
         ValidHash(name.substr(0, digestLength));
}

void removeStaleParts(const std::string& downloadDir) {
  auto names = os::listDir(downloadDir);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!isPartFileName(name)) continue;
    const std::string path = os::joinPath(downloadDir, name);
    // A link is judged itself, not its target, so links and folders with such names stay.
    if (auto info = os::lstatFile(path); !info || !info->isRegular) continue;
    (void)os::removeFile(path);
  }
}

}  // namespace morvane
