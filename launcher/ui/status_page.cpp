#include "launcher/ui/status_page.hpp"

#include <utility>
#include <vector>

#include "launcher/ui/status_texts.hpp"

namespace morvane {
namespace {

// Texts go into the markup as text; none of today's needs it, a future one might.
std::string escapedForHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string filledPage() {
  std::vector<std::pair<std::string_view, std::string_view>> places = {
      {"brand", statusBrand},
      {"loading", statusLoadingTitle},
      {"versionPrefix", statusVersionPrefix},
  };
  for (const StatusButtonText& button : statusButtons)
    places.emplace_back(button.binding, button.label);

  std::string page(statusPageSource);
  for (const auto& [name, text] : places) {
    const std::string place = "{{" + std::string(name) + "}}";
    const std::string value = escapedForHtml(text);
    for (size_t at = page.find(place); at != std::string::npos;
         at = page.find(place, at + value.size())) {
      page.replace(at, place.size(), value);
    }
  }
  return page;
}

}  // namespace

const std::string& statusPage() {
  static const std::string page = filledPage();
  return page;
}

}  // namespace morvane
