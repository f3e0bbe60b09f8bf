#include "tests/wine/support/windows_test_support.hpp"

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <wincrypt.h>
// clang-format on

#include <thread>

#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::test {

WindowsEnv::~WindowsEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    SetEnvironmentVariableW(os::toWide(it->first).c_str(),
                            it->second ? os::toWide(*it->second).c_str() : nullptr);
  }
}

WindowsEnv& WindowsEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  SetEnvironmentVariableW(os::toWide(name).c_str(), os::toWide(value).c_str());
  return *this;
}

WindowsEnv& WindowsEnv::unset(const std::string& name) {
  remember(name);
  SetEnvironmentVariableW(os::toWide(name).c_str(), nullptr);
  return *this;
}

void WindowsEnv::remember(const std::string& name) {
  const std::wstring wide = os::toWide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    saved_.emplace_back(name, std::nullopt);
  } else {
    saved_.emplace_back(name, os::getEnv(name));
  }
}

std::string programFolder() {
  auto exe = os::executablePath();
  return exe ? os::parentPath(*exe) : std::string(".");
}

std::string recordArgsProgram() { return os::joinPath(programFolder(), "record_args.exe"); }

bool trustAuthority(const std::string& pemFile) {
  auto pem = os::readFile(pemFile);
  if (!pem) return false;
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem->c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return false;
  }
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem->c_str(), 0, CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
    return false;
  }
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!root) return false;
  const BOOL added = CertAddEncodedCertificateToStore(
      root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added;
}

std::optional<ChildRecord> waitForRecord(const std::string& path,
                                         std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto text = os::readFile(path)) {
      std::vector<std::string> fields;
      size_t start = 0;
      for (size_t end; (end = text->find('\0', start)) != std::string::npos; start = end + 1) {
        fields.push_back(text->substr(start, end - start));
      }
      if (fields.size() < 4) return std::nullopt;
      ChildRecord record;
      record.workDir = fields[0];
      for (int i = 0; i < 3; ++i) record.streams[i] = fields[1 + i];
      record.argv.assign(fields.begin() + 4, fields.end());
      return record;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace morvane::test
