#include "release/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "release/quote.hpp"

namespace morvane::json {
namespace {

constexpr std::string_view replacementChar = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence that starts at p[0] (1 to 4), or 0 when
// the byte there begins none. Overlong forms, surrogates and code points past U+10FFFF
// are not well formed.
size_t utf8Length(const unsigned char* p, size_t n) noexcept {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// What appendString writes for each ASCII byte: 0 for the byte itself, otherwise the
// letter of a short escape, or 'u' for the six-character form.
constexpr std::array<char, 128> asciiEscapes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 'u';
  table['>'] = 'u';
  table['&'] = 'u';
  return table;
}();

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  const char kind = asciiEscapes[c];
  out.push_back('\\');
  if (kind != 'u') {
    out.push_back(kind);
    return;
  }
  const char six[] = {'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
  out.append(six, sizeof six);
}

// ---- reading: making any byte string acceptable to nlohmann ----------------------------

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[i], or -1 when there is none.
int escapedUnit(std::string_view text, size_t i) noexcept {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isHighSurrogate(int unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// How many bytes of an escape at text[i] stand as they are (a backslash outside a text
// is a syntax error anyway, so every backslash can be taken as an escape's start), or 0
// when the escape is a lone surrogate that must become "\ufffd".
size_t keptEscapeLength(std::string_view text, size_t i) noexcept {
  const int unit = escapedUnit(text, i);
  if (unit < 0) return i + 1 < text.size() ? 2 : 1;
  if (isLowSurrogate(unit)) return 0;
  if (!isHighSurrogate(unit)) return 6;
  return isLowSurrogate(escapedUnit(text, i + 6)) ? 12 : 0;
}

// Where the first byte that nlohmann would refuse but we read as U+FFFD sits: a byte
// outside well-formed UTF-8, or a lone surrogate escape. npos when there is none.
size_t firstRepair(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    if (p[i] == '\\') {
      const size_t kept = keptEscapeLength(text, i);
      if (kept == 0) return i;
      i += kept;
    } else if (p[i] < 0x80) {
      ++i;
    } else {
      const size_t len = utf8Length(p + i, text.size() - i);
      if (len == 0) return i;
      i += len;
    }
  }
  return std::string_view::npos;
}

std::string repaired(std::string_view text, size_t from) {
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, from));
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = from;
  while (i < text.size()) {
    size_t len;
    if (p[i] == '\\') {
      len = keptEscapeLength(text, i);
      if (len == 0) {
        out.append("\\ufffd");
        i += 6;
        continue;
      }
    } else {
      len = utf8Length(p + i, text.size() - i);
      if (len == 0) {
        out.append(replacementChar);
        ++i;
        continue;
      }
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// Builds the document from nlohmann's events. nlohmann's own builder looks each member
// name up in the object so far, which makes an object of n members cost n² comparisons
// (an install state of 100,000 files would take minutes); here the members of an open
// object are gathered in a list and a repeated name is settled once, when it closes.
class DomBuilder {
 public:
  explicit DomBuilder(Value& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Value::number_integer_t v) { return put(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(v); }
  bool number_float(Value::number_float_t v, const std::string&) { return put(v); }
  bool string(Value::string_t& v) { return put(std::move(v)); }
  bool binary(Value::binary_t& v) { return put(Value::binary(std::move(v))); }
  bool start_object(std::size_t) {
    Value* object = place(Value::object());
    stack_.push_back({object, true, {}});
    return true;
  }
  bool key(Value::string_t& name) {
    stack_.back().members.emplace_back(std::move(name), nullptr);
    return true;
  }
  bool end_object() {
    Frame& frame = stack_.back();
    auto& members = frame.members;
    const std::vector<bool> dead = shadowed(members);
    // ordered_map is a vector underneath; filling that vector directly skips the lookup
    // its own emplace makes for every member.
    auto& object = frame.value->get_ref<Value::object_t&>();
    auto& list = static_cast<std::vector<Value::object_t::value_type>&>(object);
    list.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      if (!dead[i]) list.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Value* array = place(Value::array());
    stack_.push_back({array, false, {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    message_ = ex.what();
    return false;
  }

  const std::string& message() const noexcept { return message_; }

 private:
  using Members = std::vector<std::pair<std::string, Value>>;
  struct Frame {
    Value* value;
    bool isObject;
    Members members;  // an object's members while it is open
  };

  // Which members a later member of the same name replaces.
  static std::vector<bool> shadowed(const Members& members) {
    const size_t n = members.size();
    std::vector<bool> dead(n, false);
    if (n <= 16) {
      for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n && !dead[i]; ++j)
          dead[i] = members[i].first == members[j].first;
      }
      return dead;
    }
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return members[a].first < members[b].first; });
    for (size_t k = 0; k + 1 < n; ++k) {
      if (members[order[k]].first == members[order[k + 1]].first) dead[order[k]] = true;
    }
    return dead;
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  // Puts `v` where the next value goes; the pointer stays valid while `v` is open, as
  // only the innermost open container ever grows.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& parent = stack_.back();
    if (parent.isObject) {
      parent.members.back().second = std::move(v);
      return &parent.members.back().second;
    }
    parent.value->push_back(std::move(v));
    return &parent.value->back();
  }

  Value& root_;
  std::vector<Frame> stack_;
  std::string message_;
};

// nlohmann prefixes its texts with "[json.exception.parse_error.101] "; the reader of
// our messages has no use for the tag.
std::string readerMessage(std::string what) {
  if (!what.empty() && what[0] == '[') {
    const size_t end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  // nlohmann quotes the token it stopped at, which may be a whole endless string.
  return "json: " + excerpt(what, 2 * excerptBytes);
}

Result<Value> parse(std::string_view text, bool strict) {
  std::string storage;
  text = readableText(text, storage);
  Value result;
  DomBuilder builder(result);
  try {
    const bool ok = Value::sax_parse(text.data(), text.data() + text.size(), &builder,
                                     Value::input_format_t::json, strict);
    if (!ok) return fail(readerError(builder.message()));
  } catch (const std::exception& e) {
    return fail(readerError(e.what()));
  }
  return result;
}

// ---- times -----------------------------------------------------------------------------

void appendDigits(std::string& out, int64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, end);
}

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

// ---- writing ---------------------------------------------------------------------------

void appendString(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  size_t start = 0;
  size_t i = 0;
  auto flush = [&] { out.append(text.data() + start, i - start); };
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (asciiEscapes[c] == 0) {
        ++i;
        continue;
      }
      flush();
      appendEscape(out, c);
      start = ++i;
      continue;
    }
    const size_t len = utf8Length(p + i, n - i);
    if (len == 0) {
      flush();
      out.append(replacementChar);
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in older script engines, so they never go out raw.
    if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      flush();
      out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
      start = i += 3;
      continue;
    }
    i += len;
  }
  flush();
  out.push_back('"');
}

void appendNumber(std::string& out, double value) {
  // JSON has no text for these; null is what every browser writes in their place.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The scientific form gives the shortest round-trip digits and the exponent, which
  // are then laid out the way script engines print numbers.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, res.ptr - buf);
  size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  const size_t ePos = sci.find('e');
  std::string digits;
  for (size_t i = pos; i < ePos; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exponent = 0;
  const char* expBegin = sci.data() + ePos + 1;
  if (*expBegin == '+') ++expBegin;
  std::from_chars(expBegin, sci.data() + sci.size(), exponent);

  const int k = static_cast<int>(digits.size());
  if (exponent >= -6 && exponent < 21) {
    const int pointAt = exponent + 1;  // digits before the decimal point
    if (pointAt <= 0) {
      out.append("0.");
      out.append(static_cast<size_t>(-pointAt), '0');
      out.append(digits);
    } else if (pointAt >= k) {
      out.append(digits);
      out.append(static_cast<size_t>(pointAt - k), '0');
    } else {
      out.append(digits, 0, static_cast<size_t>(pointAt));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(pointAt));
    }
    return;
  }
  out.push_back(digits[0]);
  if (k > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  appendDigits(out, exponent < 0 ? -exponent : exponent, 1);
}

void appendInt(std::string& out, int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

Result<std::string> formatTime(os::TimePoint t, int offsetSeconds) {
  using namespace std::chrono;
  if (offsetSeconds <= -86400 || offsetSeconds >= 86400) {
    return fail(makeError(errc::invalid_argument, "json: time zone offset out of range"));
  }
  // RFC 3339 offsets have no seconds; the wall clock is taken at the whole-minute offset
  // so that the text still names the very instant `t`.
  const int offsetMinutes = offsetSeconds / 60;
  const auto wholeSeconds = floor<seconds>(t);
  const int64_t nanos = (t - wholeSeconds).count();
  const auto local = wholeSeconds + minutes(offsetMinutes);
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
  constexpr int64_t limit = INT64_MAX / 1'000'000'000 - 1;
  if (secondsSinceEpoch > limit) return os::TimePoint::max();
  if (secondsSinceEpoch < -limit) return os::TimePoint::min();
  return os::TimePoint(nanoseconds(secondsSinceEpoch * 1'000'000'000 + nanos));
}

// ---- reading ---------------------------------------------------------------------------

std::string_view readableText(std::string_view text, std::string& storage) {
  const size_t repairAt = firstRepair(text);
  if (repairAt == std::string_view::npos) return text;
  storage = repaired(text, repairAt);
  return storage;
}

Error readerError(const std::string& what) {
  return makeError(errc::bad_json, readerMessage(what));
}

Result<Value> parseExact(std::string_view text) { return parse(text, true); }

Result<Value> parseFirst(std::string_view text) { return parse(text, false); }

namespace {

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const Value* findMember(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Value* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) return &it.value();
    if (sameIgnoringAsciiCase(it.key(), name)) folded = &it.value();
  }
  return folded;
}

const Value* findLastMember(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Value* last = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (sameIgnoringAsciiCase(it.key(), name)) last = &it.value();
  }
  return last;
}

}  // namespace morvane::json
