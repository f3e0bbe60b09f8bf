/*
 * Makes key pairs and signs manifests by chaining SigningKey, the manifest decoder and the install
 * check. Each step returns its error at once, so nothing is written until all checks and the
 * signing have succeeded.
 */
#include "tools/morvane-release/sign.hpp"

#include "os/os.hpp"
#include "release/manifest.hpp"
#include "tools/morvane-release/installable.hpp"
#include "tools/morvane-release/signing_key.hpp"
#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {

Result<std::string> keygen(const std::string& out) {
  auto key = SigningKey::generate();
  if (!key) return fail(std::move(key.error()));
  // Derived before the file is written, so a failure here leaves no key file behind.
  auto publicKey = key->publicKeyBase64();
  if (!publicKey) return fail(std::move(publicKey.error()));
  auto written = writeNewKeyFile(out, *key);
  if (!written) return fail(std::move(written.error()));
  return publicKey;
}

Result<std::string> signManifestFile(const std::string& manifest, const std::string& keyFile) {
  auto key = SigningKey::load(keyFile);
  if (!key) return fail(std::move(key.error()));
  auto body = os::readFile(manifest);
  if (!body) return fail(std::move(body.error()));
  // A signature vouches for a release; one the launcher would refuse is not signed.
  auto decoded = decodeManifest(*body);
  if (!decoded) return fail(std::move(decoded.error()));
  if (Status rule = checkInstallable(*decoded); !rule) return fail(std::move(rule.error()));
  // The signature covers the bytes as read, not a re-encoding of the decoded manifest, which
  // serves only the checks above.
  auto signature = key->sign(*body);
  if (!signature) return fail(std::move(signature.error()));
  // For example, "manifest.beta" gets its signature in "manifest.beta.sig".
  std::string out = manifest + std::string(signatureSuffix);
  auto written = os::replaceFile(out, *signature, 0644);
  if (!written) return fail(std::move(written.error()));
  return out;
}

}  // namespace morvane::tool
