#include "release/plan_room.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "release/messages.hpp"

namespace morvane {
namespace {

Error impossibleSize() { return makeError(errc::too_large, release_messages::impossibleSize()); }

}  // namespace

Result<int64_t> totalSize(const std::vector<File>& plan) {
  int64_t total = 0;
  for (const File& file : plan) {
    if (file.Size < 0 || __builtin_add_overflow(total, file.Size, &total)) {
      return fail(impossibleSize());
    }
  }
  return total;
}

namespace {

// The nearest folder of `path` that exists, `path` itself included: the game folder of a
// first install does not exist yet.
std::string existingFolder(std::string path) {
  for (;;) {
    if (os::statFile(path)) return path;
    const std::string parent = os::parentPath(path);
    if (parent == path) return path;
    path = parent;
  }
}

// The most room the apply takes at any moment beyond what the disk holds now. A replaced
// file gives its bytes back only once its successor is in place, and the files come in an
// order of their own, so a file that shrinks counts for nothing and one that grows for its
// growth. Besides, up to `workers` files are in flight at once, each new file written
// beside the old one it replaces: the largest such overlaps count on top.
Result<int64_t> neededSpace(const Updater& updater, const std::vector<File>& plan, size_t workers) {
  int64_t growth = 0;
  std::vector<int64_t> overlaps;
  for (const File& file : plan) {
    int64_t old = 0;
    if (auto info = os::statFile(updater.localPath(file.Path)); info && info->isRegular) {
      old = info->size;
    }
    if (file.Size > old && __builtin_add_overflow(growth, file.Size - old, &growth)) {
      return fail(impossibleSize());
    }
    if (old > 0 && file.Size > 0) overlaps.push_back(std::min(file.Size, old));
  }
  const size_t inFlight = std::min(workers, overlaps.size());
  std::partial_sort(overlaps.begin(), overlaps.begin() + static_cast<std::ptrdiff_t>(inFlight),
                    overlaps.end(), std::greater<>());
  int64_t needed = growth;
  for (size_t i = 0; i < inFlight; ++i) {
    if (__builtin_add_overflow(needed, overlaps[i], &needed)) return fail(impossibleSize());
  }
  return needed;
}

}  // namespace

Status checkSpace(const Updater& updater, const std::vector<File>& plan, size_t workers) {
  auto needed = neededSpace(updater, plan, workers);
  if (!needed) return fail(std::move(needed.error()));
  if (*needed <= 0) return {};
  auto free = os::freeSpace(existingFolder(updater.Dir));
  // A file system that cannot say how much it holds is left to fail the write itself.
  if (!free || *needed <= *free) return {};
  return fail(makeError(errc::no_space, release_messages::noSpace(*needed, *free)));
}

}  // namespace morvane
