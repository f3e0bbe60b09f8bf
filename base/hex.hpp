// Bytes as text: the one spelling of every digest.
#pragma once

#include <span>
#include <string>

namespace morvane {

// Two lowercase hex digits per byte, high half first.
std::string lowerHex(std::span<const unsigned char> bytes);

}  // namespace morvane
