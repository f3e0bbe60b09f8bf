// Addresses as the WinHTTP client takes them apart and follows them. Only the WinHTTP
// client includes this header.
#pragma once

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <winhttp.h>
// clang-format on

#include <string>

#include "base/error.hpp"

namespace morvane::winhttp {

// An address taken apart by WinHTTP's own parser.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
};

// Only http and https addresses with a host; the path always begins with "/".
Result<Target> parseTarget(const std::string& url);

// A Location, maybe relative, resolved against the address that answered with it.
Result<std::string> resolveLocation(const std::string& base, const std::wstring& location);

}  // namespace morvane::winhttp
