#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.hpp"
#include "json/json.hpp"

namespace morvane::json {
namespace {

// What appendString writes for each ASCII byte: 0 for the byte itself, otherwise the
// letter of a short escape, or 'u' for the six-character form.
constexpr std::array<char, 128> asciiEscapes = [] {
  std::array<char, 128> table{};
  for (size_t c = 0; c < 0x20; ++c) table[c] = 'u';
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

}  // namespace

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
    const size_t len = utf8SequenceLength(text, i);
    if (len == 0) {
      flush();
      out.append(replacementCharacter);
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
  const std::string_view sci(buf, res.ptr);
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

void appendDigits(std::string& out, int64_t value, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, end);
}

}  // namespace morvane::json
