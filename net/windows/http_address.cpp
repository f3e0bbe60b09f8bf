/*
 * Splits a URL into what WinHttpConnect and WinHttpOpenRequest need, and turns a redirect's
 * Location into the next full URL. The client alternates the two: the resolved address goes back
 * through parseTarget, which is where its scheme and host are checked.
 */
#include "net/windows/http_address.hpp"

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <shlwapi.h>
// clang-format on

#include "base/quote.hpp"
#include "net/windows/http_error.hpp"
#include "os/windows/wide.hpp"

namespace morvane::winhttp {

Result<Target> parseTarget(const std::string& url) {
  const std::wstring wide = os::toWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into the input instead of a copy, so
  // `wide` must outlive every read of `parts`.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.find('\0') != std::string::npos ||
      !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    // With an embedded NUL the parser was never called, so GetLastError would hold something
    // unrelated.
    const DWORD code =
        url.find('\0') != std::string::npos ? ERROR_WINHTTP_INVALID_URL : GetLastError();
    Error cause = winHttpError(code);
    return fail(Error(cause.code(), "parse " + quotedExcerpt(url) + ": " + cause.message()));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail(makeError(errc::http, "unsupported protocol scheme in " + quotedExcerpt(url)));
  }
  if (parts.dwHostNameLength == 0) {
    return fail(makeError(errc::invalid_argument, "parse " + quotedExcerpt(url) + ": no host"));
  }
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  // The pieces are not NUL-terminated where they end; only the lengths bound them.
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A URL may go straight from host to query: "?x=1" becomes "/?x=1".
  if (target.pathAndQuery.empty() || target.pathAndQuery.front() != L'/') {
    target.pathAndQuery.insert(0, L"/");
  }
  return target;
}

Result<std::string> resolveLocation(const std::string& base, const std::wstring& location) {
  const std::wstring wideBase = os::toWide(base);
  std::wstring combined(2048, L'\0');
  for (;;) {
    // In and out: the capacity going in, the needed or written length coming out, so it is set
    // anew on each try.
    DWORD length = static_cast<DWORD>(combined.size());
    const HRESULT result = UrlCombineW(wideBase.c_str(), location.c_str(), combined.data(), &length,
                                       URL_ESCAPE_UNSAFE);
    // Retrying only when more room is asked for makes the buffer grow each time, so the loop
    // cannot spin.
    if (result == E_POINTER && length > combined.size()) {
      combined.resize(length);
      continue;
    }
    if (FAILED(result)) {
      return fail(makeError(
          errc::http, "redirect to an unusable address " + quotedExcerpt(os::toUtf8(location))));
    }
    // On success the length leaves out the terminator; this cuts the unused tail.
    combined.resize(length);
    return os::toUtf8(combined);
  }
}

}  // namespace morvane::winhttp
