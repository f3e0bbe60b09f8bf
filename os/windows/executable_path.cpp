// The running executable's own file.
#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {

Result<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(lastError("GetModuleFileName", ""));
    // A full buffer means the name was cut; the call does not say how long it is.
    if (length < path.size()) {
      path.resize(length);
      return toUtf8(path);
    }
    if (path.size() >= 32768) {
      return fail(windowsError(ERROR_FILENAME_EXCED_RANGE, "GetModuleFileName", ""));
    }
    path.resize(path.size() * 2);
  }
}

std::string_view executableSuffix() noexcept { return ".exe"; }

}  // namespace morvane::os
