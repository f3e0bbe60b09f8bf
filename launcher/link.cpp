#include "launcher/link.hpp"

#include <string_view>

namespace morvane {
namespace {

constexpr std::string_view linkPrefix = "morvane://";

}  // namespace

// ASCII lower-casing is enough: the prefix has no other letters, and bytes of other
// scripts can never turn into them.
bool isLink(std::string_view arg) {
  if (arg.size() < linkPrefix.size()) return false;
  for (size_t i = 0; i < linkPrefix.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != linkPrefix[i]) return false;
  }
  return true;
}

std::string chooseLink(std::span<const std::string> args) {
  std::string link;
  for (const auto& arg : args) {
    if (isLink(arg)) link = arg;
  }
  return link;
}

}  // namespace morvane
