// WinHTTP's errors in words. Only the WinHTTP client includes this header.
#pragma once

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <winhttp.h>
// clang-format on

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::winhttp {

// The words of the common WinHTTP errors, for systems whose winhttp.dll has no message
// table (Wine's has none); empty for another code.
std::string_view knownWinHttpText(DWORD code);

// `code` (a WinHTTP or system error) with the system's words for it, then `detail`.
Error winHttpError(DWORD code, std::string_view detail = {});

// What WinHTTP reports about a refused certificate, in words.
std::string certificateProblem(DWORD flags);

}  // namespace morvane::winhttp
