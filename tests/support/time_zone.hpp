// The machine's local time zone for one test, set the platform's way, and put back after.
#pragma once

#include <optional>
#include <string>

namespace morvane::test {

class ScopedTimeZone {
 public:
  // `zone` in the POSIX form "XST5": a name, then the hours west of UTC; no summer time.
  // On Windows a process keeps the zone it started with (under Wine, the TZ of its
  // environment): there the test run must start with the zone set, and this only checks
  // that it was, failing the test otherwise.
  explicit ScopedTimeZone(const std::string& zone);
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone();

 private:
  std::optional<std::string> saved_;
};

}  // namespace morvane::test
