// UTF-8 inside, UTF-16 at every Win32 call: the two conversions and the Windows error
// value, shared by os/windows and the WinHTTP client.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::os {

// UTF-8 to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::wstring toWide(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view wide);

// The system's text for a Windows error code, without the trailing line break; `module`
// names a DLL whose message table holds the code (WinHTTP's), nullptr for the system's.
std::string windowsMessage(DWORD code, HMODULE module = nullptr);

// A Windows error as "op path: reason", e.g. "open C:\x: The system cannot find the file
// specified.". Its identity is the errno equivalent (std::generic_category()) where one
// exists, wrapping the Windows code (std::system_category()); otherwise the Windows code.
// is() finds either.
Error windowsError(DWORD code, std::string_view op, std::string_view path);
// windowsError with GetLastError().
Error lastError(std::string_view op, std::string_view path);

}  // namespace morvane::os
