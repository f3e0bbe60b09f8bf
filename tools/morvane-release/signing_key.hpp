// The studio's signing key: an ECDSA P-256 private key in a PEM file (PKCS#8, as `openssl
// genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256` writes it; the "EC PRIVATE KEY"
// form of `openssl ecparam -genkey` reads as well). It never leaves the studio: launchers
// carry only its public half, in their trailer, as padded base64 of the DER
// SubjectPublicKeyInfo.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::tool {

class SigningKey {
 public:
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  // A new random P-256 key.
  static Result<SigningKey> generate();
  // The key in the PEM file at `path`; refused unless it is a P-256 private key.
  static Result<SigningKey> load(const std::string& path);

  // The private key as PEM (PKCS#8, not encrypted).
  Result<std::string> privatePem() const;
  // The public key as the launcher's trailer carries it.
  Result<std::string> publicKeyBase64() const;
  // The DER ECDSA signature of SHA-256(`data`), what `openssl dgst -sha256 -sign` writes.
  Result<std::string> sign(std::string_view data) const;

 private:
  struct Impl;
  explicit SigningKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes `key` to a new file at `path` with mode 0600; an existing file (or link) by that
// name is an error and stays untouched.
Status writeNewKeyFile(const std::string& path, const SigningKey& key);

}  // namespace morvane::tool
