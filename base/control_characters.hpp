// Control characters in text from outside: a line feed in a name forges a log line, a NUL
// cuts a file name short at the system call.
#pragma once

#include <string_view>

namespace morvane {

// Whether `text` holds a control character: U+0000 to U+001F, U+007F, or U+0080 to
// U+009F (in UTF-8, the bytes C2 80 to C2 9F).
inline bool hasControlCharacter(std::string_view text) noexcept {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace morvane
