#include "launcher/describe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "launcher/messages.hpp"

namespace morvane {
namespace {

namespace say = launcher_messages;

constexpr double megabyte = 1024.0 * 1024.0;  // the unit of every size and rate shown

// Between the line's parts.
constexpr std::string_view separator = " · ";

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
  std::string text = say::reusedAmount(fixed(downloaded / megabyte, 0),
                                       fixed(static_cast<double>(progress.Total) / megabyte, 0))
                         .text;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 1.0 || downloaded <= 0) return text;
  return text + std::string(separator) +
         say::progressRate(fixed(downloaded / seconds / megabyte, 1)).text;
}

}  // namespace

std::string describe(const Progress& progress, std::chrono::nanoseconds elapsed) {
  if (progress.Reused > 0) return describeReuse(progress, elapsed);
  const double done = static_cast<double>(progress.Done);
  const double total = static_cast<double>(progress.Total);
  // Correct rounding takes an exact half to the even neighbour, as the line wants.
  std::string text =
      say::progressAmount(fixed(done / megabyte, 0), fixed(total / megabyte, 0)).text;

  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 1.0 || progress.Done <= 0) return text;

  const double rate = done / seconds;
  text += std::string(separator) + say::progressRate(fixed(rate / megabyte, 1)).text;

  const double remaining = std::trunc((total - done) / rate);
  // Past what a signed 64-bit count of nanoseconds holds the time means nothing to anyone.
  constexpr double longestSeconds = static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e9;
  if (remaining > 1.0 && remaining < longestSeconds) {
    text += std::string(separator) +
            say::progressRemaining(compactDuration(static_cast<int64_t>(remaining))).text;
  }
  return text;
}

}  // namespace morvane
