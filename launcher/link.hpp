// The "morvane://" link the launcher was started with, handed to the game at its start.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace morvane {

// The last argument whose first ten bytes, lower-cased, read "morvane://", exactly as it
// was given; empty when no argument is one. Nothing else about the link is checked.
std::string chooseLink(std::span<const std::string> args);

// Whether chooseLink would take `arg` as a link.
bool isLink(std::string_view arg);

}  // namespace morvane
