#include "release/manifest.hpp"

#include <limits>

namespace morvane {

int64_t sumSizes(const std::vector<File>& files) noexcept {
  // Sizes come from the site; a sum past the 64-bit range stops at its end rather than
  // wrapping round to a negative total.
  int64_t total = 0;
  for (const File& file : files) {
    if (__builtin_add_overflow(total, file.Size, &total)) {
      return file.Size < 0 ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
    }
  }
  return total;
}

int64_t Manifest::Size() const noexcept { return sumSizes(Files); }

Status validateManifest(const Manifest& manifest) {
  for (const File& file : manifest.Files) {
    if (!ValidPath(file.Path) || !ValidHash(file.SHA256)) {
      return fail(makeError(errc::bad_manifest,
                            "в описании версии странный файл " + quotedExcerpt(file.Path)));
    }
  }
  if (!ValidPath(manifest.Executable)) {
    return fail(makeError(errc::bad_manifest, "в описании версии странный путь к игре " +
                                                  quotedExcerpt(manifest.Executable)));
  }
  return {};
}

}  // namespace morvane
