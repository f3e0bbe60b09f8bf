#include <chrono>
#include <cstdint>

#include "base/quote.hpp"
#include "json/json.hpp"

namespace morvane::json {
namespace {

Error timeError(std::string_view text, std::string_view why) {
  std::string message = "json: cannot read \"";
  message += excerpt(text);
  message += "\" as an RFC 3339 time: ";
  message.append(why);
  return makeError(errc::bad_json, std::move(message));
}

// Reads `count` decimal digits at text[pos]; -1 when they are not all there.
int fixedDigits(std::string_view text, size_t pos, size_t count) noexcept {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool charAt(std::string_view text, size_t pos, char c) noexcept {
  return pos < text.size() && text[pos] == c;
}

}  // namespace

Result<std::string> formatTime(os::TimePoint t, int offsetSeconds) {
  using namespace std::chrono;
  if (offsetSeconds <= -86400 || offsetSeconds >= 86400) {
    return fail(makeError(errc::invalid_argument, "json: time zone offset out of range"));
  }
  // RFC 3339 offsets have no seconds; the wall clock is taken at the whole-minute offset
  // so that the text still names the very instant `t`.
  const int offsetMinutes = offsetSeconds / 60;
  // floor<seconds> would overflow at the clock's first instant: the whole second below it
  // cannot be held in nanoseconds. Split the count itself instead.
  int64_t wholeSeconds = t.time_since_epoch().count() / 1'000'000'000;
  int64_t nanos = t.time_since_epoch().count() % 1'000'000'000;
  if (nanos < 0) {
    --wholeSeconds;
    nanos += 1'000'000'000;
  }
  const auto local = sys_seconds(seconds(wholeSeconds)) + minutes(offsetMinutes);
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss clock{local - day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {
    return fail(makeError(errc::invalid_argument, "json: year outside of range [0,9999]"));
  }

  std::string out;
  out.reserve(35);
  appendDigits(out, year, 4);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  appendDigits(out, clock.hours().count(), 2);
  out.push_back(':');
  appendDigits(out, clock.minutes().count(), 2);
  out.push_back(':');
  appendDigits(out, clock.seconds().count(), 2);
  if (nanos != 0) {
    std::string fraction;
    appendDigits(fraction, nanos, 9);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out.push_back('.');
    out.append(fraction);
  }
  if (offsetMinutes == 0) {
    out.push_back('Z');
  } else {
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    out.push_back(offsetMinutes < 0 ? '-' : '+');
    appendDigits(out, magnitude / 60, 2);
    out.push_back(':');
    appendDigits(out, magnitude % 60, 2);
  }
  return out;
}

Result<std::string> formatLocalTime(os::TimePoint t) {
  return formatTime(t, os::utcOffsetSeconds(t));
}

Result<os::TimePoint> parseTime(std::string_view text) {
  using namespace std::chrono;
  const int yearValue = fixedDigits(text, 0, 4);
  const int monthValue = charAt(text, 4, '-') ? fixedDigits(text, 5, 2) : -1;
  const int dayValue = charAt(text, 7, '-') ? fixedDigits(text, 8, 2) : -1;
  const bool separator = charAt(text, 10, 'T') || charAt(text, 10, 't');
  const int hour = separator ? fixedDigits(text, 11, 2) : -1;
  const int minute = charAt(text, 13, ':') ? fixedDigits(text, 14, 2) : -1;
  const int second = charAt(text, 16, ':') ? fixedDigits(text, 17, 2) : -1;
  if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hour < 0 || minute < 0 || second < 0) {
    return fail(timeError(text, "not of the form 2006-01-02T15:04:05Z07:00"));
  }
  const year_month_day date{year(yearValue), month(static_cast<unsigned>(monthValue)),
                            std::chrono::day(static_cast<unsigned>(dayValue))};
  if (!date.month().ok()) return fail(timeError(text, "month out of range"));
  if (!date.ok()) return fail(timeError(text, "day out of range"));
  if (hour > 23) return fail(timeError(text, "hour out of range"));
  if (minute > 59) return fail(timeError(text, "minute out of range"));
  if (second > 59) return fail(timeError(text, "second out of range"));

  size_t pos = 19;
  int64_t nanos = 0;
  if (charAt(text, pos, '.')) {
    ++pos;
    int used = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are below the clock's resolution and are dropped.
      if (used < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++used;
      }
      ++pos;
    }
    if (used == 0) return fail(timeError(text, "empty fraction of a second"));
    for (; used < 9; ++used) nanos *= 10;
  }

  int offsetMinutes = 0;
  if (charAt(text, pos, 'Z') || charAt(text, pos, 'z')) {
    ++pos;
  } else if (charAt(text, pos, '+') || charAt(text, pos, '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    const int offHours = fixedDigits(text, pos + 1, 2);
    const int offMinutes = charAt(text, pos + 3, ':') ? fixedDigits(text, pos + 4, 2) : -1;
    if (offHours < 0 || offMinutes < 0) return fail(timeError(text, "bad time zone offset"));
    if (offHours > 23 || offMinutes > 59) {
      return fail(timeError(text, "time zone offset out of range"));
    }
    offsetMinutes = sign * (offHours * 60 + offMinutes);
    pos += 6;
  } else {
    return fail(timeError(text, "missing time zone"));
  }
  if (pos != text.size()) return fail(timeError(text, "extra text after the time"));

  const int64_t secondsSinceEpoch = (sys_days(date).time_since_epoch() + hours(hour) +
                                     minutes(minute) + seconds(second) - minutes(offsetMinutes))
                                        .count();
  // A valid text beyond what a nanosecond clock holds (before 1677, after 2262, such as
  // the zero time "0001-01-01T00:00:00Z" some servers write for "unset") reads as the
  // clock's first or last instant rather than failing a whole document.
  // Before the epoch the fraction is taken from the next whole second up, so that the
  // clock's first second (whose start lies outside it) still reads exactly.
  int64_t wholeSeconds = secondsSinceEpoch;
  if (wholeSeconds < 0 && nanos > 0) {
    ++wholeSeconds;
    nanos -= 1'000'000'000;
  }
  int64_t count = 0;
  if (__builtin_mul_overflow(wholeSeconds, int64_t{1'000'000'000}, &count) ||
      __builtin_add_overflow(count, nanos, &count)) {
    return secondsSinceEpoch < 0 ? os::TimePoint::min() : os::TimePoint::max();
  }
  return os::TimePoint(nanoseconds(count));
}

}  // namespace morvane::json
