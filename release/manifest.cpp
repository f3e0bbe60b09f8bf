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

}  // namespace morvane
