#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/time_zone.hpp"

namespace morvane::test {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  // A Windows process cannot take another zone for itself (setting the machine's needs a
  // privilege Wine does not grant); the run was started in it, or the test cannot hold.
  const size_t digits = zone.find_first_of("0123456789");
  const long westMinutes = digits == std::string::npos ? 0 : std::stol(zone.substr(digits)) * 60;
  TIME_ZONE_INFORMATION info{};
  GetTimeZoneInformation(&info);
  EXPECT_EQ(info.Bias, westMinutes)
      << "this test needs the machine's zone to be " << zone
      << "; under Wine start the test program with TZ=" << zone << " in its environment";
}

ScopedTimeZone::~ScopedTimeZone() = default;

}  // namespace morvane::test
