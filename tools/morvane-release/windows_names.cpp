#include "tools/morvane-release/windows_names.hpp"

#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.hpp"
#include "base/name_case.hpp"
#include "base/quote.hpp"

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

}  // namespace

std::vector<std::string> windowsNameWarnings(const std::vector<std::string>& paths) {
  std::vector<std::string> warnings;
  // Every folder by its folded name, with the spelling seen first. Files spelt two ways
  // are no warning: the release rule refuses them.
  std::unordered_map<std::string, std::string> spellings;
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
      if (end == path.size()) break;
      auto [seen, added] = spellings.emplace(foldNameCase(prefix), prefix);
      if (!added && seen->second != prefix) {
        if (!told.insert(prefix).second) break;
        warnings.push_back(morvane::quoted(path) + " differs from " +
                           morvane::quoted(seen->second) +
                           " only in letter case; on Windows both are one folder");
        break;
      }
      start = end + 1;
    }
  }
  return warnings;
}

}  // namespace morvane::tool
