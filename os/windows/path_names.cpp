// How Windows names files: "\" separates ("/" is accepted too), a drive letter may lead,
// and names compare without regard to letter case.
#include <string>

#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {

char pathSeparator() noexcept { return '\\'; }

std::string absolutePath(std::string_view path) {
  // Like the current folder's own name: the empty path stands for ".".
  const std::wstring wide = toWide(path.empty() ? std::string_view(".") : path);
  if (wide.find(L'\0') != std::wstring::npos) return std::string();
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::string();
    if (length < full.size()) {
      full.resize(length);
      return cleanPath(toUtf8(full));
    }
    full.resize(length);
  }
}

bool samePathText(std::string_view a, std::string_view b) {
  const std::wstring left = toWide(cleanPath(absolutePath(a)));
  const std::wstring right = toWide(cleanPath(absolutePath(b)));
  // Ordinal comparison with the system's case table: the file system's own rule, not a
  // linguistic one that would depend on the user's language.
  return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace morvane::os
