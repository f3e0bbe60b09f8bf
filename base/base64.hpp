// Standard base64 with padding (RFC 4648, section 4), the form the release key travels in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

std::string encodeBase64(std::string_view bytes);

// The bytes of `text`, or nothing unless it is the one canonical padded encoding of them:
// no blanks or line ends, no missing or extra "=", no stray bits in the last character.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace morvane
