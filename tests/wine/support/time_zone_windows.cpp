#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/time_zone.hpp"

namespace morvane::test {
namespace {

// Minutes west of UTC of a POSIX zone without summer time ("XST5", "<+03>-3",
// "<-0530>5:30", "UTC"); nothing for a zone named from the time-zone database.
std::optional<long> westMinutes(const std::string& zone) {
  size_t at = 0;
  if (!zone.empty() && zone[0] == '<') {
    at = zone.find('>');
    if (at == std::string::npos) return std::nullopt;
    ++at;
  } else {
    while (at < zone.size() && std::isalpha(static_cast<unsigned char>(zone[at]))) ++at;
  }
  if (at == zone.size())
    return zone == "UTC" || zone == "GMT" ? std::optional<long>(0) : std::nullopt;
  long sign = 1;
  if (zone[at] == '+' || zone[at] == '-') sign = zone[at++] == '-' ? -1 : 1;
  char* end = nullptr;
  const long hours = std::strtol(zone.c_str() + at, &end, 10);
  long minutes = 0;
  if (*end == ':') minutes = std::strtol(end + 1, &end, 10);
  if (end == zone.c_str() + at || *end != '\0') return std::nullopt;
  return sign * (hours * 60 + minutes);
}

}  // namespace

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  // A Windows process cannot take another zone for itself (setting the machine's needs a
  // privilege Wine does not grant); the run was started in it, or the test cannot hold.
  const char* hint = "; under Wine start the test program with TZ=";
  if (const auto west = westMinutes(zone)) {
    TIME_ZONE_INFORMATION info{};
    GetTimeZoneInformation(&info);
    EXPECT_EQ(info.Bias, *west) << "this test needs the machine's zone to be " << zone << hint
                                << zone << " in its environment";
  } else {
    // A zone of the time-zone database: Wine took it from TZ.
    const char* started = std::getenv("TZ");
    EXPECT_EQ(std::string(started ? started : ""), zone)
        << "this test needs the machine's zone to be " << zone << hint << zone;
  }
}

ScopedTimeZone::~ScopedTimeZone() = default;

}  // namespace morvane::test
