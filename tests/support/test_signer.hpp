// A P-256 signing key made at test time, for tests of signed releases: the public key in
// both forms the launcher meets it in, and DER signatures as `openssl dgst -sha256 -sign`
// makes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace morvane::test {

class TestSigner {
 public:
  TestSigner();  // a new random key
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // DER SubjectPublicKeyInfo.
  const std::string& publicKeyDer() const noexcept { return der_; }
  // The trailer's form: padded base64 of publicKeyDer().
  std::string publicKeyBase64() const;
  // The private key as PEM (PKCS#8), for the publishing tool and openssl.
  std::string privatePem() const;
  // The DER signature of SHA-256(data).
  std::string sign(std::string_view data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string der_;
};

}  // namespace morvane::test
