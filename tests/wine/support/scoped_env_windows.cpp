// ScopedEnv on Windows: the variables as Win32 sees them, which is where the OS layer reads.
#include <windows.h>

#include "os/os.hpp"
#include "os/windows/wide.hpp"
#include "tests/support/scoped_env.hpp"

namespace morvane::test {

ScopedEnv::~ScopedEnv() {
  // Newest first: a name changed twice has two records, and the older one, restored last, holds
  // the value from before the first change. An empty record removes the variable.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    SetEnvironmentVariableW(os::toWide(it->first).c_str(),
                            it->second ? os::toWide(*it->second).c_str() : nullptr);
  }
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  SetEnvironmentVariableW(os::toWide(name).c_str(), os::toWide(value).c_str());
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  SetEnvironmentVariableW(os::toWide(name).c_str(), nullptr);
  return *this;
}

void ScopedEnv::remember(const std::string& name) {
  const std::wstring wide = os::toWide(name);
  // A length of 0 means unset only together with ERROR_ENVVAR_NOT_FOUND; clearing the error first
  // keeps a code left by an earlier call from passing for it.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    saved_.emplace_back(name, std::nullopt);
  } else {
    saved_.emplace_back(name, os::getEnv(name));
  }
}

}  // namespace morvane::test
