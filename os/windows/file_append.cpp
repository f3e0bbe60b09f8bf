// A file opened for appending: the log, which several launcher processes may share.
#include "os/os.hpp"
#include "os/windows/long_path.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {

Result<File> File::openAppend(const std::string& path, int mode) {
  // Append-only access makes every write land at the current end, atomically, and the
  // sharing lets a second launcher process append to the same log at the same time.
  const DWORD attributes = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE handle = CreateFileW(longPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  return File(reinterpret_cast<intptr_t>(handle), path);
}

}  // namespace morvane::os
