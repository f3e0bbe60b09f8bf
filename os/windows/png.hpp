// Pictures of the native window for tests: pixels in, PNG bytes out, through the
// system's image codecs (WIC). Needs COM on the calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace morvane::os {

// `pixels`: width × height words, rows top down, 0x00RRGGBB.
Result<std::string> encodePng(const uint32_t* pixels, int width, int height);

}  // namespace morvane::os
