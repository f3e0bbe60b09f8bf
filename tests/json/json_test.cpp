/*
 * Checks the JSON writer, the time functions and the reader against tables of inputs with their
 * exact expected results, and against seeded random input. Small helpers give each check a fresh
 * string or a UTC instant, so the tests share no state and can run in any order. Writer and reader
 * are also run against each other: random bytes are written and parsed back, and times are parsed
 * and formatted again. Where text is refused, the tests mostly check the error code too, since
 * callers can tell failures apart by it.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string>

#include "base/utf8.hpp"
#include "tests/support/time_zone.hpp"

namespace morvane::json {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// sys_days is midnight UTC, so the parts add up as UTC time whatever the machine's zone. Nothing
// is range-checked: the clock counts nanoseconds in 64 bits, so a date outside roughly 1677 to
// 2262 would overflow.
os::TimePoint at(year_month_day date, hours h, minutes m, seconds s,
                 nanoseconds ns = nanoseconds(0)) {
  return os::TimePoint(sys_days(date)) + h + m + s + ns;
}

// appendString adds to what the string already holds, so an empty one is needed to get the literal
// alone, its quotes included.
std::string stringText(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

std::string numberText(double value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

// The inputs with control bytes carry the s suffix where a NUL may occur: as a plain literal,
// "a\0b" would end after the a. U+2027 and U+202A stand just outside the escaped pair U+2028 and
// U+2029, so an escape range that is too wide fails here.
TEST(JsonWriter, StringEscapes) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(a"b\c/d)", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x1f\x0b"s, R"("\u0001\u001f\u000b")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\x7f", "\"\x7f\""},
      {"<script>&amp;", R"("\u003cscript\u003e\u0026amp;")"},
      {"Привет, мир", "\"Привет, мир\""},
      {"😀 €", "\"😀 €\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Bidirectional controls pass through as they are.
      {"\u2027\u202a", "\"\u2027\u202a\""},  // NOLINT(misc-misleading-bidirectional)
      {fffd, "\"" + fffd + "\""},
      // Each byte outside well-formed UTF-8 becomes one U+FFFD.
      {"a\xff"
       "b",
       "\"a" + fffd + "b\""},
      {"\xc0\xaf", "\"" + fffd + fffd + "\""},             // overlong "/"
      {"\xed\xa0\x80", "\"" + fffd + fffd + fffd + "\""},  // a surrogate
      {"\xe2\x82", "\"" + fffd + fffd + "\""},             // cut short at the end
      {"\xe2\x82"
       "A",
       "\"" + fffd + fffd + "A\""},                                   // cut short before ASCII
      {"\xf4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // past U+10FFFF
      {"\x80", "\"" + fffd + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringText(c.in), c.out) << "input " << testing::PrintToString(c.in);
  }
}

TEST(JsonWriter, StringAppendsToWhatIsThere) {
  std::string out = "x=";
  appendString(out, "<");
  EXPECT_EQ(out, R"(x="\u003c")");
}

TEST(JsonWriter, WrittenTextsReadBack) {
  // The fixed seed makes each run draw the same texts, so a failure can be repeated.
  std::mt19937 random(20240305);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, '\0');
    // The cast keeps the low eight bits, so NUL, quotes, backslashes and broken UTF-8 all turn up.
    // Lengths run from 0 to 39, which takes in the empty text.
    for (char& c : text) c = static_cast<char>(random());
    const auto value = parseExact(stringText(text));
    ASSERT_TRUE(value.has_value()) << value.error().message();
    ASSERT_TRUE(value->is_string());
    // Well-formed text comes back unchanged; every other byte is U+FFFD, which the
    // writer leaves as it is, so a second pass changes nothing.
    EXPECT_EQ(stringText(value->get<std::string>()), stringText(text));
  }
}

// The table pins both switches to an exponent: 1e20 is written out in digits and 1e21 is not;
// 0.000001 is plain and 1e-7 is not. The digits are the fewest that read back as the same double,
// hence the long form of 0.1 + 0.2. JSON has no NaN or infinity, so both become null.
TEST(JsonWriter, Numbers) {
  struct Case {
    double in;
    std::string out;
  } cases[] = {
      {-1, "-1"},
      {0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {1, "1"},
      {0.123, "0.123"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012, "123456789012"},
      {123.456, "123.456"},
      {-1234.5e30, "-1.2345e+33"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.in), c.out) << c.in;
}

TEST(JsonWriter, NumbersReadBackBitForBit) {
  std::mt19937_64 random(77);
  int checked = 0;
  while (checked < 20000) {
    // Random bits rather than random values spread the doubles over all exponents, so tiny,
    // subnormal and huge ones are drawn as well as everyday sizes.
    const double value = std::bit_cast<double>(random());
    // Patterns for NaN and infinity are drawn again without being counted, so the total is of
    // finite values.
    if (!std::isfinite(value)) continue;
    const std::string text = numberText(value);
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing bits tells -0 from 0, which == would take as equal.
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << text;
    // Exponents carry no padding zero: 1e-7, never the 1e-07 that printf would give.
    ASSERT_EQ(text.find("e+0"), std::string::npos) << text;
    ASSERT_EQ(text.find("e-0"), std::string::npos) << text;
    ++checked;
  }
}

// The smallest value is the hard one: its magnitude does not fit in int64_t, so a writer that
// negates first would overflow. The shared string also shows that each call appends.
TEST(JsonWriter, Integers) {
  std::string out;
  appendInt(out, std::numeric_limits<int64_t>::min());
  out += ',';
  appendInt(out, 0);
  out += ',';
  appendInt(out, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(out, "-9223372036854775808,0,9223372036854775807");
}

// Fractions lose their trailing zeros, and instants before 1970 round down to the earlier second:
// -1ns is second -1 plus 999999999ns. At the clock's minimum, -9223372036.854775808s, that second
// is -9223372037, which no longer fits when counted in nanoseconds, so the seconds and the
// fraction must be split without forming that instant.
TEST(JsonTime, Format) {
  const auto base = at(2024y / 3 / 5, 7h, 8min, 9s);
  struct Case {
    os::TimePoint t;
    int offset;
    std::string out;
  } cases[] = {
      {base, 0, "2024-03-05T07:08:09Z"},
      {base + 123456700ns, 0, "2024-03-05T07:08:09.1234567Z"},
      {base + 500ms, 0, "2024-03-05T07:08:09.5Z"},
      {base + 1ns, 0, "2024-03-05T07:08:09.000000001Z"},
      {base + 999999999ns, 0, "2024-03-05T07:08:09.999999999Z"},
      {base, 3 * 3600, "2024-03-05T10:08:09+03:00"},
      {base, -(5 * 3600 + 30 * 60), "2024-03-05T01:38:09-05:30"},
      {base, -30 * 60, "2024-03-05T06:38:09-00:30"},
      {at(2024y / 12 / 31, 23h, 30min, 0s), 3600, "2025-01-01T00:30:00+01:00"},
      {at(2024y / 3 / 1, 0h, 30min, 0s), -3600, "2024-02-29T23:30:00-01:00"},
      {os::TimePoint(-1ns), 0, "1969-12-31T23:59:59.999999999Z"},
      {os::TimePoint{}, 0, "1970-01-01T00:00:00Z"},
      // An offset with seconds is cut to whole minutes, wall clock and suffix alike.
      {base, 3600 + 30, "2024-03-05T08:08:09+01:00"},
      {base, 59, "2024-03-05T07:08:09Z"},
      // The clock's ends: the whole second below the first instant lies outside the clock.
      {os::TimePoint::min(), 0, "1677-09-21T00:12:43.145224192Z"},
      {os::TimePoint::max(), 0, "2262-04-11T23:47:16.854775807Z"},
      {os::TimePoint::min(), 3600, "1677-09-21T01:12:43.145224192+01:00"},
  };
  for (const auto& c : cases) {
    const auto text = formatTime(c.t, c.offset);
    ASSERT_TRUE(text.has_value()) << c.out;
    EXPECT_EQ(*text, c.out);
  }
}

// A whole day is the first offset refused, in either direction.
TEST(JsonTime, FormatRefusesImpossibleOffsets) {
  for (int offset : {86400, -86400, 100000}) {
    const auto text = formatTime(os::TimePoint{}, offset);
    ASSERT_FALSE(text.has_value()) << offset;
    EXPECT_TRUE(is(text.error(), errc::invalid_argument));
  }
}

// Each text is already in the form formatTime writes: capital T and Z, no trailing zeros, Z for
// offset zero. The parsed instant does not hold the offset, so the table supplies it for the way
// back.
TEST(JsonTime, ParseReadsBackWhatFormatWrites) {
  struct Case {
    std::string text;
    int offset;
  } cases[] = {
      {"2024-03-05T07:08:09Z", 0},
      {"2024-03-05T07:08:09.1234567Z", 0},
      {"2024-03-05T10:08:09.1234567+03:00", 3 * 3600},
      {"2024-03-05T01:38:09.000000001-05:30", -(5 * 3600 + 30 * 60)},
      {"2024-02-29T23:59:59.999999999+14:00", 14 * 3600},
      {"1969-12-31T23:59:59.5Z", 0},
      {"2000-01-01T00:00:00-23:59", -(23 * 3600 + 59 * 60)},
      // Within two seconds of the clock's ends: still instants of the clock, not its ends.
      {"2262-04-11T23:47:15.5Z", 0},
      {"1677-09-21T00:12:44Z", 0},
      {"2262-04-11T23:47:16.854775807Z", 0},
      {"1677-09-21T00:12:43.145224192Z", 0},
      {"1677-09-21T00:12:43.5Z", 0},
  };
  for (const auto& c : cases) {
    const auto t = parseTime(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message();
    const auto back = formatTime(*t, c.offset);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.text);
  }
}

// All the spellings name one instant: 23:38:09 on 4 March at -07:30 is 07:08:09 UTC on the 5th.
// Digits after the ninth are cut, not rounded, so .1200000009 stays 120000000ns.
TEST(JsonTime, ParseNamesTheInstant) {
  const auto instant = at(2024y / 3 / 5, 7h, 8min, 9s, 120ms);
  for (const char* text :
       {"2024-03-05T07:08:09.12Z", "2024-03-05T10:08:09.120+03:00", "2024-03-05t07:08:09.12z",
        "2024-03-04T23:38:09.1200000000000-07:30", "2024-03-05T07:08:09.1200000009Z"}) {
    const auto t = parseTime(text);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().message();
    EXPECT_EQ(*t, instant) << text;
  }
}

// A well-formed time out of the clock's range is no error but the nearest end. The last two cases
// lie a single nanosecond beyond each end, and year 0 at +05:00 falls in the year before once
// moved to UTC.
TEST(JsonTime, ParseClampsInstantsBeyondTheClock) {
  EXPECT_EQ(parseTime("0001-01-01T00:00:00Z").value(), os::TimePoint::min());
  EXPECT_EQ(parseTime("0000-01-01T00:00:00+05:00").value(), os::TimePoint::min());
  EXPECT_EQ(parseTime("9999-12-31T23:59:59.999999999Z").value(), os::TimePoint::max());
  EXPECT_EQ(parseTime("2262-04-11T23:47:16.854775808Z").value(), os::TimePoint::max());
  EXPECT_EQ(parseTime("1677-09-21T00:12:43.145224191Z").value(), os::TimePoint::min());
}

// Second 60 is refused even though RFC 3339 allows it for leap seconds, and days are checked
// against the month and the leap year.
TEST(JsonTime, ParseRefusesWhatIsNoRfc3339Time) {
  for (const char* text : {
           "",
           "2024-03-05",
           "2024-03-05T07:08:09",
           "2024-03-05 07:08:09Z",
           "2024-3-05T07:08:09Z",
           "+2024-03-05T07:08:09Z",
           " 2024-03-05T07:08:09Z",
           "2024-03-05T07:08:09Z ",
           "2024-03-05T07:08:09ZZ",
           "2024-13-01T00:00:00Z",
           "2024-00-01T00:00:00Z",
           "2023-02-29T00:00:00Z",
           "2024-04-31T00:00:00Z",
           "2024-03-00T00:00:00Z",
           "2024-03-05T24:00:00Z",
           "2024-03-05T07:60:00Z",
           "2024-03-05T07:08:60Z",
           "2024-03-05T07:08:09.Z",
           "2024-03-05T07:08:09,5Z",
           "2024-03-05T07:08:09+3:00",
           "2024-03-05T07:08:09+0300",
           "2024-03-05T07:08:09+24:00",
           "2024-03-05T07:08:09+03:60",
           "2024-03-05T07:08:09+03",
           "2024-03-05T07:08:09UTC",
           "2024-03-05T07:08:0xZ",
       }) {
    const auto t = parseTime(text);
    EXPECT_FALSE(t.has_value()) << '"' << text << '"';
    // EXPECT_FALSE carries on after a failure, so the error is read only when there is one.
    if (!t) {
      EXPECT_TRUE(is(t.error(), errc::bad_json));
    }
  }
}

TEST(JsonTime, LocalTimeUsesTheMachineZone) {
  // Declared outside the block so that the zone is in force only for the call, while the result is
  // still there to check. 02:00 UTC less five hours also crosses into the previous year.
  Result<std::string> text = std::string();
  {
    test::ScopedTimeZone zone("XST5");  // five hours west of UTC, no summer time
    text = formatLocalTime(at(2024y / 1 / 1, 2h, 0min, 0s, 250ms));
  }
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "2023-12-31T21:00:00.25-05:00");
}

// White space may surround the value, but a second value, a trailing comma, single quotes and
// comments are all errors.
TEST(JsonReader, ExactWantsOneValue) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"( {"a":1} )", true}, {"\n\tnull\r\n", true},  {"[1,2]", true},    {"", false},
      {"   ", false},         {R"({"a":1} x)", false}, {"{}{}", false},    {"{} 1", false},
      {R"({"a":1)", false},   {"nul", false},          {"{'a':1}", false}, {"[1,]", false},
      {"/* c */ {}", false},
  };
  for (const auto& c : cases) {
    const auto value = parseExact(c.text);
    EXPECT_EQ(value.has_value(), c.ok) << '"' << c.text << '"';
    if (!value) {
      EXPECT_TRUE(is(value.error(), errc::bad_json));
    }
  }
}

TEST(JsonReader, EmptyInputSaysSo) {
  const auto value = parseExact("");
  ASSERT_FALSE(value.has_value());
  EXPECT_NE(value.error().message().find("end of input"), std::string::npos)
      << value.error().message();
}

TEST(JsonReader, BrokenTextReadsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string json, text;
  } cases[] = {
      {"\"a\xff"
       "b\"",
       "a" + fffd + "b"},
      {"\"\xc0\xaf\"", fffd + fffd},
      {"\"\xed\xa0\x80\"", fffd + fffd + fffd},
      {"\"x\xe2\x82\"", "x" + fffd + fffd},
      {R"("\ud800")", fffd},
      {R"("\udc00x")", fffd + "x"},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\\ud800")", "\\ud800"},
      {R"("\u00e9\u2028")", "é\u2028"},
      {"\"Привет\"", "Привет"},
  };
  for (const auto& c : cases) {
    const auto value = parseExact(c.json);
    ASSERT_TRUE(value.has_value()) << c.json << ": " << value.error().message();
    ASSERT_TRUE(value->is_string());
    EXPECT_EQ(value->get<std::string>(), c.text) << c.json;
  }
}

// Replacement is for bytes and surrogates inside a string only. Between tokens, or straight after
// a backslash, a broken byte still makes the input invalid.
TEST(JsonReader, BrokenBytesOutsideTextsStayErrors) {
  for (std::string text :
       {"\xff", "[1,\xff]", "{\"a\"\xc0:1}", "\\ud800", "[\"\\u12\"]", "[\"\\\xc4\"]"}) {
    EXPECT_FALSE(parseExact(text).has_value()) << testing::PrintToString(text);
    // What the reader sees, and so quotes in its error, is well-formed UTF-8 all the same.
    std::string storage;
    EXPECT_TRUE(validUtf8(readableText(text, storage))) << testing::PrintToString(text);
  }
}

TEST(JsonReader, DeepNestingNeitherCrashesNorFails) {
  const size_t depth = 200000;
  const std::string balanced = std::string(depth, '[') + std::string(depth, ']');
  // The parsed value is also destroyed here, so neither parsing nor destruction may use a stack
  // frame per level. The unclosed text below takes the failing path at the same depth.
  EXPECT_TRUE(parseExact(balanced).has_value());
  const std::string open(depth, '[');
  EXPECT_FALSE(parseExact(open).has_value());
}

TEST(JsonReader, LargeObjectsKeepTheLastOfRepeatedNames) {
  std::string text = "{";
  for (int i = 0; i < 100000; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Both names are already present, so the count stays at 100000. k99999 was last, k5 moves behind
  // it, then k99999 moves behind k5; had k5 kept its first place, k99998 would be second to last.
  text += R"("k5":"five","k99999":null})";
  const auto object = parseExact(text);
  ASSERT_TRUE(object.has_value()) << object.error().message();
  ASSERT_EQ(object->size(), 100000u);
  EXPECT_EQ((*object)["k4"], 4);
  EXPECT_EQ((*object)["k5"], "five");
  EXPECT_TRUE((*object)["k99999"].is_null());
  // A repeated name takes the place of its last appearance.
  EXPECT_EQ(std::prev(object->end()).key(), "k99999");
  EXPECT_EQ(std::prev(object->end(), 2).key(), "k5");
}

TEST(JsonReader, FindMember) {
  const auto object = parseExact(R"({"site":1,"SITE":2,"Other":3,"OTHER":4,"empty":null,
                                     "dup":5,"dup":6})")
                          .value();
  struct Case {
    std::string name;
    Value expected;  // discarded when missing
    bool found;
  } cases[] = {
      {"site", 1, true},   // exact, although a folded match comes later
      {"Site", 2, true},   // no exact match: the last folded one
      {"other", 4, true},  // the last of several folded matches
      {"Other", 3, true},      {"empty", nullptr, true},
      {"dup", 6, true},  // a repeated name keeps its last value
      {"sit", nullptr, false}, {"sites", nullptr, false},
  };
  for (const auto& c : cases) {
    const Value* member = findMember(object, c.name);
    // The pointer alone says whether a member exists: "empty" is found and holds null, which
    // differs from a missing name.
    ASSERT_EQ(member != nullptr, c.found) << c.name;
    if (member) {
      EXPECT_EQ(*member, c.expected) << c.name;
    }
  }
  const auto repeated = parseExact(R"({"SITE":1,"Site":2,"SITE":3})").value();
  // The second SITE moves behind Site, so the order is Site 2, SITE 3 and the last folded match is
  // 3. Had it kept its first position, the answer would be 2.
  EXPECT_EQ(*findMember(repeated, "site"), 3);
  // A value that is not an object has no members, so the lookup gives a null pointer instead of
  // failing.
  EXPECT_EQ(findMember(Value::array({1}), "site"), nullptr);
  EXPECT_EQ(findMember(Value(), "site"), nullptr);
}

}  // namespace
}  // namespace morvane::json
