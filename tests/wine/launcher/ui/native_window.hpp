// What the Windows window tests look at: the launcher's top-level window and its buttons
// as Win32 sees them, and the pixels of a snapshot (decoded as tests/launcher/ui/look.hpp
// declares).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/launcher/ui/look.hpp"

namespace morvane::test {

// The visible top-level window titled "MORVANE" of this process; nullptr when none.
HWND statusWindow();
// The button of `window` that reads `text`; nullptr when there is none.
HWND buttonOf(HWND window, const wchar_t* text);
// The texts of `window`'s text controls, in the order they were made (headline, detail,
// version), as a screen reader reads them.
std::vector<std::wstring> textsOf(HWND window);
// `child`'s box in the client coordinates of its parent.
RECT placeOf(HWND child);

inline int red(uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xff); }
inline int green(uint32_t pixel) { return static_cast<int>((pixel >> 8) & 0xff); }
inline int blue(uint32_t pixel) { return static_cast<int>(pixel & 0xff); }
// Whether `pixel` is within `tolerance` of `rgb` in every channel.
bool closeTo(uint32_t pixel, uint32_t rgb, int tolerance);

}  // namespace morvane::test
