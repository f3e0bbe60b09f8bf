/*
 * Finds how many seconds local time is ahead of UTC at a given moment, or 0 if conversion fails.
 */
#include <ctime>

#include "os/os.hpp"

namespace morvane::os {

int utcOffsetSeconds(TimePoint t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const time_t when = static_cast<time_t>(seconds);
  struct tm local{};
  if (localtime_r(&when, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace morvane::os
