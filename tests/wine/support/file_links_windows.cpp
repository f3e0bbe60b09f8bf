/*
 * Creates symbolic and hard links for tests, going through longPath for both names and returning
 * false when Windows makes no link.
 */
#include <windows.h>

#include "os/windows/long_path.hpp"
#include "tests/support/file_links.hpp"

namespace morvane::test {

bool makeSymlink(const std::string& target, const std::string& link) {
  const std::wstring to = os::longPath(target);
  const std::wstring at = os::longPath(link);
  // Windows distinguishes file links from folder links, so the target is looked up first. A
  // missing target gets a file link.
  const DWORD attributes = GetFileAttributesW(to.c_str());
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  // Some Wine versions report success and make nothing.
  return CreateSymbolicLinkW(at.c_str(), to.c_str(), flags) &&
         GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeHardLink(const std::string& target, const std::string& link) {
  return CreateHardLinkW(os::longPath(link).c_str(), os::longPath(target).c_str(), nullptr);
}

}  // namespace morvane::test
