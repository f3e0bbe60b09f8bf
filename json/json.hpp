// The JSON rules every file and message of the launcher follows.
//
// Writing is ours and exact: record members in declaration order, map members sorted by
// the bytes of their names, "<", ">", "&", U+2028 and U+2029 as \u escapes, the control
// characters \b \t \n \f \r short and the rest as \u00xx, invalid UTF-8 as U+FFFD, numbers
// as the shortest text that reads back to the same double, times as RFC 3339.
//
// Reading is lenient and sits on nlohmann/json: member names match without letter case
// (an exact match preferred), unknown members are skipped, missing or null members
// leave a field empty, and invalid UTF-8 inside a text reads as U+FFFD.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "os/os.hpp"

namespace morvane::json {

// Members keep document order; a name that comes again takes its last value and its last
// place, so that "the last matching member" means the same as it does in the text.
using Value = nlohmann::ordered_json;

// ---- writing ---------------------------------------------------------------------------

// Appends `text` as a JSON string literal, quotes included.
void appendString(std::string& out, std::string_view text);
// Appends the shortest decimal that reads back as `value`: plain notation, exponent
// form ("1e-7", "1e+21") only below 1e-6 or from 1e21 in magnitude.
void appendNumber(std::string& out, double value);
void appendInt(std::string& out, int64_t value);
// Appends `value` in decimal, padded with leading zeros to `width` digits.
void appendDigits(std::string& out, int64_t value, int width);

// RFC 3339 text of `t` at a zone `offsetSeconds` east of UTC: as many fractional
// digits as needed (none for a whole second, at most nine), "Z" for a zero offset.
// Fails for years outside 0..9999.
Result<std::string> formatTime(os::TimePoint t, int offsetSeconds);
// formatTime in the machine's local time zone at `t`.
Result<std::string> formatLocalTime(os::TimePoint t);
// Reads an RFC 3339 date-time text (fraction and any zone allowed) as an instant. A
// valid text outside what TimePoint holds (before 1677, after 2262) gives its first or
// last value.
Result<os::TimePoint> parseTime(std::string_view text);

// ---- reading ---------------------------------------------------------------------------

// `text` must hold exactly one JSON value, with only white space around it.
Result<Value> parseExact(std::string_view text);

// For readers that walk nlohmann's SAX events themselves: `text` with every byte outside
// well-formed UTF-8 and every lone surrogate escape turned into U+FFFD, which nlohmann
// would refuse. `text` itself when nothing needs it, otherwise a view of `storage`.
std::string_view readableText(std::string_view text, std::string& storage);
// Our error value for a syntax error that nlohmann's reader reported as `what`.
Error readerError(const std::string& what);

// The kinds of JSON value, as error messages name them.
enum class Kind { null, boolean, number, text, object, array };
// "null", "a boolean", "a number", "text", "an object", "an array".
const char* kindName(Kind kind) noexcept;
Kind kindOf(const Value& value) noexcept;

// The member of `object` named `name`: an exact match first, otherwise the last member
// whose name matches without letter case; nullptr when there is none or `object` is not
// an object. A null member is returned as is (callers treat it as missing).
const Value* findMember(const Value& object, std::string_view name);
// The last member of `object` whose name matches `name` without letter case, for records in
// which a repeated member simply overwrites the one before; nullptr when there is none.
const Value* findLastMember(const Value& object, std::string_view name);

}  // namespace morvane::json
