#include "net/windows/http_error.hpp"

#include <utility>

#include "os/windows/wide.hpp"

namespace morvane::winhttp {
namespace {

HMODULE winHttpModule() { return GetModuleHandleW(L"winhttp.dll"); }

}  // namespace

std::string_view knownWinHttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR:
      return "An internal error occurred in WinHTTP";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "The redirect failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support (TLS)";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The certificate was issued by an authority that is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "The certificate is invalid";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "The certificate has been revoked";
    default:
      return {};
  }
}

Error winHttpError(DWORD code, std::string_view detail) {
  const bool ours = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  std::string message = os::windowsMessage(code, ours ? winHttpModule() : nullptr);
  if (ours && message.starts_with("Windows error ") && !knownWinHttpText(code).empty()) {
    message = knownWinHttpText(code);
  }
  if (!detail.empty()) {
    message += ": ";
    message += detail;
  }
  return Error(std::error_code(static_cast<int>(code), std::system_category()), std::move(message));
}

std::string certificateProblem(DWORD flags) {
  std::string text;
  auto add = [&](DWORD flag, const char* what) {
    if (!(flags & flag)) return;
    if (!text.empty()) text += ", ";
    text += what;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate issued by an untrusted authority");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate issued for another name");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate not meant for servers");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS error");
  return text;
}

}  // namespace morvane::winhttp
