// The signature a studio publishes beside its manifest: ECDSA P-256 over SHA-256 of the
// manifest's exact bytes, in DER, at the manifest's address with ".sig" added to its path.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/http.hpp"

namespace morvane {

// The signature's bytes. No response gives errc::not_responding
// (ReleaseMessage::siteNotResponding, wrapping the cause); any status but 200 gives
// errc::bad_signature (ReleaseMessage::notSigned, with the status line).
Result<std::string> fetchSignature(HttpClient& client, std::string_view site,
                                   std::string_view channel, std::stop_token stop);

// Whether `signature` verifies for `manifest` under `key` (DER SubjectPublicKeyInfo).
// errc::bad_signature (ReleaseMessage::signatureMismatch) when it does not; the
// key's own error when `key` is not a P-256 public key.
Status checkSignature(std::string_view key, std::string_view manifest, std::string_view signature);

}  // namespace morvane
