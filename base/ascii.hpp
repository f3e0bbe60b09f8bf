// Letter case of the ASCII letters alone: what protocol names, JSON member names and the
// launcher's own file names are compared by, whatever the user's locale.
#pragma once

#include <string_view>

namespace morvane {

inline constexpr char asciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

inline constexpr bool startsWithIgnoringAsciiCase(std::string_view text,
                                                  std::string_view prefix) noexcept {
  return text.size() >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace morvane
