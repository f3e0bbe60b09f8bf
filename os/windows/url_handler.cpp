// The "morvane" URL protocol for the current user: three text values under
// HKEY_CURRENT_USER\Software\Classes, pointing at the installed launcher.
#include "base/unique_handle.hpp"
#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

// Registry failures come back as the system words them, with no text of our own.
Error registryError(LSTATUS code) {
  return Error(std::error_code(static_cast<int>(code), std::system_category()),
               windowsMessage(static_cast<DWORD>(code)));
}

struct RegistryKeyKind {
  using Value = HKEY;
  static HKEY invalid() { return nullptr; }
  static bool valid(HKEY key) { return key != nullptr; }
  static void close(HKEY key) { RegCloseKey(key); }
};

// An open registry key, closed on every way out.
class RegistryKey {
 public:
  // Opens the key, creating it and every missing key on its path.
  Status create(HKEY parent, const wchar_t* subKey) {
    const LSTATUS status = RegCreateKeyExW(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, key_.out(), nullptr);
    if (status != ERROR_SUCCESS) {
      key_.release();  // nothing was opened
      return fail(registryError(status));
    }
    return {};
  }

  // A REG_SZ value stored with its terminating NUL; nullptr names the default value.
  Status setText(const wchar_t* name, const std::wstring& text) {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key_.get(), name, 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (status != ERROR_SUCCESS) return fail(registryError(status));
    return {};
  }

 private:
  UniqueHandle<RegistryKeyKind> key_;
};

}  // namespace

Status registerUrlHandler(const std::string& launcherPath) {
  // Declared first, so closed last: the command key goes before its ancestor.
  RegistryKey protocol;
  auto opened = protocol.create(HKEY_CURRENT_USER, L"Software\\Classes\\morvane");
  if (!opened) return opened;
  auto set = protocol.setText(nullptr, L"URL:MORVANE");
  if (!set) return set;
  set = protocol.setText(L"URL Protocol", L"");
  if (!set) return set;

  RegistryKey command;
  opened = command.create(HKEY_CURRENT_USER, L"Software\\Classes\\morvane\\shell\\open\\command");
  if (!opened) return opened;
  return command.setText(nullptr, L"\"" + toWide(launcherPath) + L"\" \"%1\"");
}

}  // namespace morvane::os
