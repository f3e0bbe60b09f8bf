// The "morvane://" link the launcher was started with, handed to the game at its start.
#pragma once

#include <span>
#include <string>

namespace morvane {

// The last argument whose first ten bytes, lower-cased, read "morvane://", exactly as it
// was given; empty when no argument is one. Nothing else about the link is checked.
std::string chooseLink(std::span<const std::string> args);

}  // namespace morvane
