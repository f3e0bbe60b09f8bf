#include "launcher/describe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace morvane {
namespace {

constexpr double megabyte = 1024.0 * 1024.0;  // one "МБ"

// One number with `decimals` digits after a point, whatever the process's locale says: GTK
// sets the user's locale, and a Russian one would write "3,0".
std::string fixed(double value, int decimals) {
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "?";
  return std::string(buffer, end);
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

namespace {

// When part of the files came from what the disk held: how much was downloaded, and how
// fast. No remaining time: how much of the rest the disk holds is not known ahead.
std::string describeReuse(const Progress& progress, std::chrono::nanoseconds elapsed) {
  const double downloaded =
      static_cast<double>(std::max<int64_t>(progress.Done - progress.Reused, 0));
  std::string text = "скачано " + fixed(downloaded / megabyte, 0) + " из " +
                     fixed(static_cast<double>(progress.Total) / megabyte, 0) +
                     " МБ, остальное уже было на диске";
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 1.0 || downloaded <= 0) return text;
  return text + " · " + fixed(downloaded / seconds / megabyte, 1) + " МБ/с";
}

}  // namespace

std::string describe(const Progress& progress, std::chrono::nanoseconds elapsed) {
  if (progress.Reused > 0) return describeReuse(progress, elapsed);
  const double done = static_cast<double>(progress.Done);
  const double total = static_cast<double>(progress.Total);
  // Correct rounding takes an exact half to the even neighbour, as the line wants.
  std::string text = fixed(done / megabyte, 0) + " из " + fixed(total / megabyte, 0) + " МБ";

  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 1.0 || progress.Done <= 0) return text;

  const double rate = done / seconds;
  text += " · " + fixed(rate / megabyte, 1) + " МБ/с";

  const double remaining = std::trunc((total - done) / rate);
  // Past what a signed 64-bit count of nanoseconds holds the time means nothing to anyone.
  constexpr double longestSeconds = static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e9;
  if (remaining > 1.0 && remaining < longestSeconds) {
    text += " · осталось " + compactDuration(static_cast<int64_t>(remaining));
  }
  return text;
}

}  // namespace morvane
