/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into Error values. Each
 * conversion calls the API twice, first to measure and then to fill a string of exactly that
 * length. On the error path lastError hands the thread's code to windowsError, which takes the
 * wording from windowsMessage and the portable identity from errnoEquivalent. Callers of lastError
 * must not make another Win32 call first, since that can replace the code.
 */
#include "os/windows/wide.hpp"

#include <cerrno>
#include <memory>
#include <system_error>

namespace morvane::os {
namespace {

// The errno value that means the same as a Windows error, 0 when none does.
int errnoEquivalent(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      // Zero can mark "no equivalent" because no errno constant has that value.
      return 0;
  }
}

}  // namespace

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  // With an explicit size the view needs no terminator and none is counted: the two bytes of "é"
  // give a length of 1.
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string windowsMessage(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  // ALLOCATE_BUFFER makes the call store a new buffer's address in `buffer`, hence the cast below
  // and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments
  // are passed for them.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return "Windows error " + std::to_string(code);
  }
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return toUtf8(text);
}

Error windowsError(DWORD code, std::string_view op, std::string_view path) {
  std::string message(op);
  if (!path.empty()) {
    message += ' ';
    message += path;
  }
  message += ": ";
  message += windowsMessage(code);
  Error windows(std::error_code(static_cast<int>(code), std::system_category()), message);
  // Portable callers ask for the errno identity ("no such file"); the Windows code stays
  // testable underneath it.
  const int equivalent = errnoEquivalent(code);
  // ERROR_SHARING_VIOLATION (32), for example, becomes EBUSY outside with system code 32 wrapped
  // inside.
  if (equivalent == 0) return windows;
  return Error(std::error_code(equivalent, std::generic_category()), std::move(message),
               std::make_shared<const Error>(std::move(windows)));
}

Error lastError(std::string_view op, std::string_view path) {
  // The code is read before windowsError builds strings or calls FormatMessageW, either of which
  // could overwrite it.
  return windowsError(GetLastError(), op, path);
}

}  // namespace morvane::os
