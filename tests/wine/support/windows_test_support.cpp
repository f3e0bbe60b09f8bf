/*
 * Locates the running program's folder, and adds a PEM certificate to the machine's Root store
 * through the Win32 crypto functions.
 */
#include "tests/wine/support/windows_test_support.hpp"

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <wincrypt.h>
// clang-format on

#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::test {

std::string programFolder() {
  auto exe = os::executablePath();
  return exe ? os::parentPath(*exe) : std::string(".");
}

bool trustAuthority(const std::string& pemFile) {
  auto pem = os::readFile(pemFile);
  if (!pem) return false;
  DWORD size = 0;
  // Without a buffer the call only reports the decoded size; the second call fills a string of
  // that size. The length 0 says that the text ends at its null.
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
  // Replacing an entry that is already there lets a repeated run with the same certificate
  // succeed.
  const BOOL added = CertAddEncodedCertificateToStore(
      root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added;
}

}  // namespace morvane::test
