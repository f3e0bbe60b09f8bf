/*
 * Escapes text for messages and log lines. One walk over the UTF-8 sequences serves all four
 * public functions: it writes control characters, line separators and malformed bytes as escapes
 * and copies the rest. The callers differ in whether they add quotes, escape quotes and
 * backslashes, or cut long text first.
 */
#include "base/quote.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace morvane {
namespace {

void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  // Highest digit first: two digits take shifts 4 and 0, so 0x1B gives 1b.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(hex[(value >> shift) & 0xF]);
}

// `quotes`: whether double quotes and backslashes are escaped too.
void appendEscaped(std::string& out, std::string_view text, bool quotes = true) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = utf8SequenceLength(text, i);
    // A malformed byte is escaped alone and the walk resumes at the next byte, where a valid
    // sequence may start.
    if (len == 0) {
      out.append("\\x");
      appendHex(out, c, 2);
      ++i;
      continue;
    }
    if (len == 1) {
      switch (c) {
        case '"':
          out.append(quotes ? "\\\"" : "\"");
          break;
        case '\\':
          out.append(quotes ? "\\\\" : "\\");
          break;
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out.append("\\x");
            appendHex(out, c, 2);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // The C1 controls and the line and paragraph separators would break the line a
    // message is shown on.
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const bool c1 = c == 0xC2 && b1 < 0xA0;
    const bool separator =
        c == 0xE2 && b1 == 0x80 && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
    if (c1 || separator) {
      const uint32_t code = c1 ? b1 : 0x2000u | (static_cast<unsigned char>(text[i + 2]) - 0x80u);
      out.append("\\u");
      appendHex(out, code, 4);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  appendEscaped(out, text);
  out.push_back('"');
  return out;
}

std::string excerpt(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) {
    std::string out;
    appendEscaped(out, text);
    return out;
  }
  // The text is longer than maxBytes here, so text[cut] exists. With a limit of 4, "abcé" (five
  // bytes) would be cut inside the last letter, so cut drops to 3.
  size_t cut = maxBytes;
  // Back up to the start of the character the cut falls into (at most three bytes).
  for (size_t back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  std::string out;
  // The limit counts bytes before escaping, so the result can be longer: a NUL byte alone becomes
  // the four characters \x00.
  appendEscaped(out, text.substr(0, cut));
  out += "...";
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

std::string quotedExcerpt(std::string_view text, size_t maxBytes) {
  return '"' + excerpt(text, maxBytes) + '"';
}

}  // namespace morvane
