// Reading a release key for stamping: a launcher carries it as padded base64 of the DER
// SubjectPublicKeyInfo of a P-256 key.
#pragma once

#include <string>

#include "base/error.hpp"

namespace morvane::tool {

// The trailer's form of the public key in the file at `path`: a PEM "PUBLIC KEY" (`openssl
// pkey -pubout`), its DER form (`-outform DER`), or the base64 text `keygen` prints. Refused
// unless it is a P-256 public key, as the launcher would refuse it.
Result<std::string> readPublicKeyFile(const std::string& path);

// `text` when it is the trailer's form of a P-256 public key; the launcher's own error
// otherwise.
Result<std::string> checkPublicKey(const std::string& text);

}  // namespace morvane::tool
