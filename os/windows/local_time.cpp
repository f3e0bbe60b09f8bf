#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

// 100-nanosecond ticks between 1601-01-01, where FILETIME counts from, and 1970-01-01.
constexpr int64_t unixEpochTicks = 116444736000000000LL;

int64_t ticksOf(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

int utcOffsetSeconds(TimePoint t) {
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const int64_t ticks = seconds * 10000000LL + unixEpochTicks;
  if (ticks < 0) return 0;
  FILETIME utcFile{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  FILETIME localFile{};
  // The zone's rule for that moment (daylight saving included), not today's offset.
  if (!FileTimeToSystemTime(&utcFile, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &localFile)) {
    return 0;
  }
  return static_cast<int>((ticksOf(localFile) - ticks) / 10000000LL);
}

}  // namespace morvane::os
