/*
 * Shows a warning box and returns once the user dismisses it.
 */
#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {

void alert(const std::string& text) {
  MessageBoxW(nullptr, toWide(text).c_str(), L"MORVANE", MB_OK | MB_ICONWARNING);
}

}  // namespace morvane::os
