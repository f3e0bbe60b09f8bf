// Win32 handles closed on every way out of the scope that took them.
#pragma once

#include <windows.h>

#include "base/unique_handle.hpp"

namespace morvane::os {

// A kernel handle (file, process, event). Functions that fail give back either
// INVALID_HANDLE_VALUE or null, depending on the function, so both mean "none".
struct KernelHandleKind {
  using Value = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void close(HANDLE handle) { CloseHandle(handle); }
};

using Handle = UniqueHandle<KernelHandleKind>;

}  // namespace morvane::os
