#include "tools/morvane-release/windows_names.hpp"

#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.hpp"
#include "release/manifest.hpp"

namespace morvane::tool {
namespace {

constexpr std::array<std::string_view, 4> plainDevices = {"con", "prn", "aux", "nul"};

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Windows takes the part before the first dot, blanks at its end dropped, as the device:
// "nul.txt" and "com1 .log" open devices too.
bool reservedDevice(std::string_view element) {
  std::string base = lowered(element.substr(0, element.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto device : plainDevices) {
    if (base == device) return true;
  }
  if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt"))) {
    return base[3] >= '1' && base[3] <= '9';
  }
  // COM¹, LPT² and LPT³: the superscript digits count too.
  if (base.size() == 5 && (base.starts_with("com") || base.starts_with("lpt"))) {
    const std::string_view digit = std::string_view(base).substr(3);
    return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
  }
  return false;
}

bool refusedCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos;
}

// The problem of one element, empty when Windows holds it as it is.
std::string elementProblem(std::string_view element) {
  if (reservedDevice(element)) return "a name Windows keeps for a device";
  if (element.back() == '.' || element.back() == ' ') {
    return "a name ending in a dot or a blank, which Windows drops";
  }
  for (char c : element) {
    if (refusedCharacter(c)) return "a character Windows does not allow in names";
  }
  return "";
}

// Letter case folded as Windows' file systems do for the scripts a game is likely to use:
// Latin (ASCII and Latin-1), Greek and Cyrillic capitals become small letters.
char32_t foldCase(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// `text` is valid UTF-8 (the walk of the game folder refuses anything else).
std::u32string folded(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(foldCase(c));
    i += length;
  }
  return out;
}

}  // namespace

std::vector<std::string> windowsNameWarnings(const std::vector<std::string>& paths) {
  std::vector<std::string> warnings;
  // Every folder and file by its folded name, with the spelling seen first.
  std::unordered_map<std::u32string, std::string> spellings;
  // A folder spelt two ways is told once, not once for every file in it.
  std::unordered_set<std::string> told;
  for (const auto& path : paths) {
    size_t start = 0;
    bool reported = false;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string_view element = std::string_view(path).substr(start, end - start);
      const std::string prefix = path.substr(0, end);
      if (!reported && !element.empty()) {
        const std::string problem = elementProblem(element);
        if (!problem.empty()) {
          warnings.push_back(morvane::quoted(path) + ": " + morvane::quoted(std::string(element)) +
                             " is " + problem + "; Windows programs cannot open it by this name");
          reported = true;
        }
      }
      auto [seen, added] = spellings.emplace(folded(prefix), prefix);
      if (!added && seen->second != prefix) {
        if (!told.insert(prefix).second) break;
        warnings.push_back(morvane::quoted(path) + " differs from " +
                           morvane::quoted(seen->second) +
                           " only in letter case; on Windows both are one " +
                           (end == path.size() ? "file" : "folder"));
        break;
      }
      start = end + 1;
    }
  }
  return warnings;
}

}  // namespace morvane::tool
