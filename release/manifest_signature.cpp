#include "release/manifest_signature.hpp"

#include "os/os.hpp"
#include "release/messages.hpp"
#include "release/site.hpp"

namespace morvane {
namespace {

// A DER P-256 signature is at most 72 bytes; anything far longer is not one, and is not
// received whole.
constexpr int64_t maxSignatureBytes = 1024;

}  // namespace

Result<std::string> fetchSignature(HttpClient& client, std::string_view site,
                                   std::string_view channel, std::stop_token stop) {
  bool responded = false;
  auto response = getWhole(client, signatureAddress(site, channel), std::move(stop),
                           maxSignatureBytes, &responded);
  if (!response) {
    if (responded) return fail(std::move(response.error()));
    Message message = release_messages::siteNotResponding(site, response.error().message());
    return fail(wrapError(errc::not_responding, std::move(message), std::move(response.error())));
  }
  if (response->code != 200) {
    return fail(makeError(errc::bad_signature, release_messages::notSigned(
                                                   statusLine(response->code, response->reason))));
  }
  // Too long to be a signature: it fails the check below like any other wrong one.
  if (response->truncated) response->body.push_back('\0');
  return std::move(response->body);
}

Status checkSignature(std::string_view key, std::string_view manifest, std::string_view signature) {
  auto verified = os::verifySignature(key, manifest, signature);
  if (!verified) return fail(std::move(verified.error()));
  if (*verified) return {};
  return fail(makeError(errc::bad_signature, release_messages::signatureMismatch()));
}

}  // namespace morvane
