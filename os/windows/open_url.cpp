#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

// rundll32 from the system folder by its full path: a bare name would be searched for in
// the current folder first, where anyone could have put a file of that name.
Result<std::string> rundll32Path() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return fail(lastError("GetSystemDirectory", ""));
  return toUtf8(std::wstring_view(folder, length)) + "\\rundll32.exe";
}

}  // namespace

Status openUrl(const std::string& url) {
  auto program = rundll32Path();
  if (!program) return fail(program.error());
  return startProcess(*program, {"url.dll,FileProtocolHandler", url}, parentPath(*program));
}

}  // namespace morvane::os
