/*
 * Returns the calling process's id, widened to 64 bits.
 */
#include <unistd.h>

#include "os/os.hpp"

namespace morvane::os {

int64_t processId() noexcept { return static_cast<int64_t>(::getpid()); }

}  // namespace morvane::os
