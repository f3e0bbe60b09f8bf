// The "morvane" URL protocol in the registry: the three values, read back as Windows'
// shell reads them, and nothing written while a private home is in use.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launcher/install.hpp"
#include "os/os.hpp"
#include "os/windows/wide.hpp"
#include "tests/wine/support/windows_test_support.hpp"

namespace morvane::os {
namespace {

constexpr const wchar_t* protocolKey = L"Software\\Classes\\morvane";
constexpr const wchar_t* commandKey = L"Software\\Classes\\morvane\\shell\\open\\command";

// HKEY_CURRENT_USER redirected to a scratch key for the test's span, so that the test
// never touches the real user's protocol handlers.
class ScratchCurrentUser {
 public:
  ScratchCurrentUser() {
    const std::wstring name = L"Software\\MorvaneTests\\" + std::to_wstring(GetCurrentProcessId());
    RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &scratch_, nullptr);
    name_ = name;
    overridden_ = scratch_ && RegOverridePredefKey(HKEY_CURRENT_USER, scratch_) == ERROR_SUCCESS;
  }
  ~ScratchCurrentUser() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (scratch_) RegCloseKey(scratch_);
    RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
  }
  bool ready() const { return overridden_; }

 private:
  HKEY scratch_ = nullptr;
  std::wstring name_;
  bool overridden_ = false;
};

struct Value {
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring text;
};

// A value as stored: its type, its byte count (terminating NUL included) and its text.
std::optional<Value> readValue(const wchar_t* key, const wchar_t* name) {
  Value value;
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr,
                   &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) == ERROR_SUCCESS) {
    RegQueryValueExW(opened, name, nullptr, nullptr, nullptr, &value.bytes);
    RegCloseKey(opened);
  }
  value.text = buffer.c_str();
  return value;
}

TEST(WindowsRegistry, ProtocolKeysHoldTheThreeTextValues) {
  ScratchCurrentUser scratch;
  ASSERT_TRUE(scratch.ready());
  const std::string launcher =
      "C:\\Users\\Пётр Иванов\\AppData\\Local\\Morvane\\MorvaneLauncher.exe";
  ASSERT_TRUE(registerUrlHandler(launcher));

  const std::wstring command = L"\"" + toWide(launcher) + L"\" \"%1\"";
  struct Expected {
    const wchar_t* key;
    const wchar_t* name;
    std::wstring text;
  };
  const Expected expected[] = {
      {protocolKey, nullptr, L"URL:MORVANE"},
      {protocolKey, L"URL Protocol", L""},
      {commandKey, nullptr, command},
  };
  for (const auto& e : expected) {
    auto value = readValue(e.key, e.name);
    ASSERT_TRUE(value) << toUtf8(e.key) << " " << (e.name ? toUtf8(e.name) : "(default)");
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(value->text, e.text);
    EXPECT_EQ(value->bytes, (e.text.size() + 1) * sizeof(wchar_t)) << "stored with its NUL";
  }

  // A second start writes the same keys again, now for another installation.
  ASSERT_TRUE(registerUrlHandler("D:\\Morvane\\MorvaneLauncher.exe"));
  EXPECT_EQ(readValue(commandKey, nullptr)->text, L"\"D:\\Morvane\\MorvaneLauncher.exe\" \"%1\"");
}

TEST(WindowsRegistry, APrivateHomeLeavesTheRegistryAlone) {
  ScratchCurrentUser scratch;
  ASSERT_TRUE(scratch.ready());
  ASSERT_TRUE(registerUrlHandler("C:\\Installed\\MorvaneLauncher.exe"));

  test::WindowsEnv env;
  env.set("MORVANE_LAUNCHER_HOME", "C:\\Private");
  ASSERT_TRUE(registerProtocol("C:\\Private\\MorvaneLauncher.exe"));
  EXPECT_EQ(readValue(commandKey, nullptr)->text, L"\"C:\\Installed\\MorvaneLauncher.exe\" \"%1\"");

  env.set("MORVANE_LAUNCHER_HOME", "");
  ASSERT_TRUE(registerProtocol("C:\\Other\\MorvaneLauncher.exe"));
  EXPECT_EQ(readValue(commandKey, nullptr)->text, L"\"C:\\Other\\MorvaneLauncher.exe\" \"%1\"");
}

}  // namespace
}  // namespace morvane::os
