#include "os/home_lock.hpp"

#include "os/windows/long_path.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Result<HomeLock> HomeLock::take(const std::string& path) {
  // No security attributes: the handle is not inheritable, so no child keeps the lock.
  HANDLE file = CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(file);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
      return fail(makeError(errc::home_busy, "lock " + path + ": busy"));
    }
    return fail(windowsError(err, "lock", path));
  }
  return HomeLock(reinterpret_cast<intptr_t>(file));
}

void HomeLock::release() noexcept {
  if (handle_ == -1) return;
  // Closing the last handle drops the lock.
  CloseHandle(asHandle(handle_));
  handle_ = -1;
}

}  // namespace morvane::os
