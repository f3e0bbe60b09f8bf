// Whether the game runs: Windows keeps a running program's file open in a way that
// refuses an open without sharing, which no other reason for a refusal looks like.
#include "os/os.hpp"
#include "os/windows/long_path.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {

bool inUse(const std::string& path, const std::string& /*gameDir*/) {
  if (path.find('\0') != std::string::npos) return false;
  HANDLE file = CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace morvane::os
