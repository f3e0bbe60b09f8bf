// File identity on Windows: the volume serial number and file index when both files
// exist, so a link or a short name counts as the file it names; otherwise the full
// paths compared without letter case.
#include <string>

#include "os/os.hpp"
#include "os/windows/handle.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

bool identify(std::string_view path, BY_HANDLE_FILE_INFORMATION& info) {
  const std::wstring wide = toWide(path.empty() ? std::string_view(".") : path);
  if (wide.find(L'\0') != std::wstring::npos) return false;
  // No access asked: a running executable's share mode cannot refuse it.
  Handle file(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() && GetFileInformationByHandle(file.get(), &info);
}

}  // namespace

bool sameFile(std::string_view a, std::string_view b) {
  BY_HANDLE_FILE_INFORMATION left{};
  BY_HANDLE_FILE_INFORMATION right{};
  if (identify(a, left) && identify(b, right)) {
    return left.dwVolumeSerialNumber == right.dwVolumeSerialNumber &&
           left.nFileIndexHigh == right.nFileIndexHigh && left.nFileIndexLow == right.nFileIndexLow;
  }
  return samePathText(a, b);
}

}  // namespace morvane::os
