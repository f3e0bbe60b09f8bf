/*
 * Widens the unsigned 32-bit id, so the result is never negative.
 */
#include <windows.h>

#include "os/os.hpp"

namespace morvane::os {

int64_t processId() noexcept { return static_cast<int64_t>(GetCurrentProcessId()); }

}  // namespace morvane::os
