#include "os/windows/long_path.hpp"

#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

std::string currentFolder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return std::string();
  std::wstring folder(length, L'\0');
  folder.resize(GetCurrentDirectoryW(length, folder.data()));
  return toUtf8(folder);
}

// `path` as an absolute path, without asking the system to parse its names: the system's
// own resolution would turn "C:\game\con" into the console device.
std::string absolute(std::string_view path) {
  const bool unc = path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]);
  const bool fromDriveRoot = hasDrive(path) && path.size() > 2 && isSeparator(path[2]);
  if (unc || fromDriveRoot) return std::string(path);
  if (!hasDrive(path) && (path.empty() || !isSeparator(path[0]))) {
    return currentFolder() + "\\" + std::string(path);
  }
  // "\dir" and "C:dir" depend on the drive's own current folder: the system knows it.
  return absolutePath(path);
}

}  // namespace

std::wstring longPath(std::string_view path) {
  if (path.empty()) return std::wstring();
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return toWide(path);
  // The "\\?\" form is taken literally: no "/", "." or ".." may be left in it.
  const std::string clean = cleanPath(absolute(path));
  if (clean.size() > 2 && clean[0] == '\\' && clean[1] == '\\') {
    return L"\\\\?\\UNC\\" + toWide(std::string_view(clean).substr(2));
  }
  return L"\\\\?\\" + toWide(clean);
}

}  // namespace morvane::os
