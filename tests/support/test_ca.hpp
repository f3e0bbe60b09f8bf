// Certificates made at test time with OpenSSL: a certificate authority and the server
// certificates it issues for 127.0.0.1 and localhost. Nothing is shipped in the tree.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace morvane::test {

struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// A server identity: the certificate with its private key.
struct Identity {
  CertPtr cert;
  KeyPtr key;
};

class TestCa {
 public:
  // A new authority with its own P-256 key; its certificate is written as PEM into a
  // temporary folder that lives as long as the object.
  explicit TestCa(const std::string& name = "Morvane Test CA");

  // The authority every server uses unless told otherwise. Made once per process and
  // never freed, so that its file outlives every server and client of the test program.
  static TestCa& shared();

  // The PEM file of the authority's certificate, for CURLOPT_CAINFO or SSL_CERT_FILE.
  const std::string& caFile() const noexcept { return caFile_; }
  const std::string& caPem() const noexcept { return caPem_; }

  // A server certificate for 127.0.0.1, ::1 and localhost, valid for a day.
  Identity issueServer() const;

 private:
  TempDir dir_;
  KeyPtr key_;
  CertPtr cert_;
  std::string caPem_;
  std::string caFile_;
};

// Points SSL_CERT_FILE at the shared authority so that the default HTTP client trusts the
// test servers. Call before any thread is started (setenv is not thread-safe).
void trustSharedCa();

}  // namespace morvane::test
