// One writer at a time per site folder: publish and prune each hold an exclusive lock on
// .morvane/lock for their whole run. Without it a prune could remove an old blob just
// after a publish found it in the store and decided not to write it again.
#pragma once

#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "os/linux/fd.hpp"

namespace morvane::tool {

class SiteLock {
 public:
  // Takes the lock without waiting; an error names the site when another run holds it.
  static Result<SiteLock> take(std::string_view site);

 private:
  explicit SiteLock(os::Fd fd) : fd_(std::move(fd)) {}
  os::Fd fd_;  // the lock goes with the descriptor
};

}  // namespace morvane::tool
