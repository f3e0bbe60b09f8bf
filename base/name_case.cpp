/*
 * Folds capitals to small letters in a copy of the text, one UTF-8 sequence at a time, leaving
 * malformed bytes and longer sequences alone.
 */
#include "base/name_case.hpp"

#include "base/utf8.hpp"

namespace morvane {
namespace {

char32_t foldLetter(char32_t c) {
  // U+00D7 is the multiplication sign and U+03A2 is unassigned, so neither is folded.
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

}  // namespace

std::string foldNameCase(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    const size_t length = utf8SequenceLength(out, i);
    if (length == 1) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    } else if (length == 2) {
      // Every letter folded here, and what it folds to, is a two-byte sequence.
      const auto b0 = static_cast<unsigned char>(out[i]);
      const auto b1 = static_cast<unsigned char>(out[i + 1]);
      const char32_t c = foldLetter(static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F)));
      // Both bytes are rebuilt because the lead may change: U+0420 (D0 A0) becomes U+0440 (D1 80).
      out[i] = static_cast<char>(0xC0 | (c >> 6));
      out[i + 1] = static_cast<char>(0x80 | (c & 0x3F));
    }
    i += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace morvane
