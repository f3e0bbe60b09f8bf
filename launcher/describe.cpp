#include "launcher/describe.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace morvane {
namespace {

constexpr double kUnit = 1024.0 * 1024.0;  // one "МБ"

std::string printf1(const char* format, double a) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a);
  return buffer;
}

std::string printf2(const char* format, double a, double b) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace

std::string compactDuration(int64_t seconds) {
  const int64_t hours = seconds / 3600;
  const int64_t minutes = seconds / 60 % 60;
  const int64_t secs = seconds % 60;
  std::string out;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(secs) + "s";
  return out;
}

std::string describe(const Progress& progress, std::chrono::nanoseconds elapsed) {
  const double done = static_cast<double>(progress.Done);
  const double total = static_cast<double>(progress.Total);
  // printf's %.0f rounds an exact half to the even neighbour, as the line wants.
  std::string text = printf2("%.0f из %.0f МБ", done / kUnit, total / kUnit);

  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 1.0 || progress.Done <= 0) return text;

  const double rate = done / seconds;
  text += printf1(" · %.1f МБ/с", rate / kUnit);

  const double remaining = std::trunc((total - done) / rate);
  // Past what a signed 64-bit count of nanoseconds holds the time means nothing to anyone.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e9;
  if (remaining > 1.0 && remaining < kLimit) {
    text += " · осталось " + compactDuration(static_cast<int64_t>(remaining));
  }
  return text;
}

}  // namespace morvane
