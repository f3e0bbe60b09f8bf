/*
 * Turns a file's stat data into an ETag and an HTTP date, and decides from a request's two
 * conditional headers whether the client's copy still holds. Tags are compared as text with the
 * etag built here, while a date is parsed back into seconds and compared with the stat itself, not
 * with the formatted lastModified. A header that is blank after trimming counts as absent.
 */
#include "tools/morvane-release/validators.hpp"

#include <cstdio>
#include <ctime>

namespace morvane::tool {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view withoutWeakPrefix(std::string_view tag) {
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

// Cutting at every comma is enough: the etags built here hold only hex digits, dashes and quotes,
// so a comma never falls inside a matching one.
bool listMatches(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = trimmed(list.substr(0, comma));
    if (item == "*" || withoutWeakPrefix(item) == etag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// HTTP dates are English whatever the locale says.
constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the only form a cache sends back;
// -1 for anything else, which then matches nothing.
time_t parseHttpDate(std::string_view text) {
  const std::string copy(trimmed(text));
  char day[4] = {};
  char month[4] = {};
  std::tm tm{};
  // %n stores the number of characters read and does not count among the seven conversions. It
  // stays 0 when "GMT" does not match, so comparing it with the length refuses both a missing zone
  // and trailing text.
  int used = 0;
  // The widths keep every number within an int. NOLINTNEXTLINE(cert-err34-c)
  if (std::sscanf(copy.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT%n", day, &tm.tm_mday, month,
                  &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &used) != 7 ||
      used != static_cast<int>(copy.size())) {
    return -1;
  }
  tm.tm_mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::string_view(month) == monthNames[i]) tm.tm_mon = i;
  }
  if (tm.tm_mon < 0) return -1;
  // std::tm counts years from 1900, so 1994 becomes 94.
  tm.tm_year -= 1900;
  return ::timegm(&tm);
}

}  // namespace

Validators validatorsOf(const struct stat& st) {
  char etag[80];
  const long long nanos =
      static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
  std::snprintf(etag, sizeof etag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(nanos),
                static_cast<unsigned long long>(st.st_size));
  std::tm tm{};
  ::gmtime_r(&st.st_mtim.tv_sec, &tm);
  char date[40];
  std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", dayNames[tm.tm_wday],
                tm.tm_mday, monthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return Validators{etag, date};
}

bool notModified(const Validators& current, const struct stat& st, std::string_view ifNoneMatch,
                 std::string_view ifModifiedSince) {
  if (!trimmed(ifNoneMatch).empty()) return listMatches(ifNoneMatch, current.etag);
  if (trimmed(ifModifiedSince).empty()) return false;
  const time_t since = parseHttpDate(ifModifiedSince);
  // The first test keeps the -1 of an unreadable date from matching. Nanoseconds are ignored: a
  // file changed at 100.9 s is not newer than a date of 100 s.
  return since >= 0 && st.st_mtim.tv_sec <= since;
}

}  // namespace morvane::tool
