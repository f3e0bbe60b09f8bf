#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {

std::string getEnv(const std::string& name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::string();  // unset, or set to the empty text
    if (length < value.size()) {
      value.resize(length);
      return toUtf8(value);
    }
    value.resize(length);  // too small: `length` counts the terminating NUL
  }
}

}  // namespace morvane::os

namespace morvane::os {

Status setEnv(const std::string& name, const std::string& value) {
  if (!SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str())) {
    return fail(lastError("set", name));
  }
  return {};
}

}  // namespace morvane::os
