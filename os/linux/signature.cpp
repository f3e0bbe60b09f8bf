// ECDSA P-256 / SHA-256 verification through OpenSSL's EVP.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "os/os.hpp"
#include "os/p256_key_form.hpp"

namespace morvane::os {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Error badKey() { return makeError(errc::bad_key, "the release key is not a P-256 public key"); }

bool isP256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  return std::strcmp(group, "prime256v1") == 0;
}

// The key as OpenSSL reads a SubjectPublicKeyInfo (the point is checked to lie on the
// curve), refused unless it is a P-256 key in the form Windows reads too.
Result<Pkey> readKey(std::string_view der) {
  if (!hasP256KeyForm(der)) return fail(badKey());
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  Pkey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  // A failed parse leaves its reasons on the thread's error queue, where the next TLS
  // handshake on this thread would find them.
  if (!key) ERR_clear_error();
  if (!key || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size() ||
      !isP256(key.get())) {
    return fail(badKey());
  }
  return key;
}

}  // namespace

Result<bool> verifySignature(std::string_view publicKey, std::string_view data,
                             std::string_view signature) {
  auto key = readKey(publicKey);
  if (!key) return fail(std::move(key.error()));
  if (signature.empty()) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return fail(makeError(errc::unsupported, "EVP_MD_CTX_new: out of memory"));
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1) {
    return fail(makeError(errc::unsupported, "EVP_DigestVerifyInit failed"));
  }
  // 1 verified; 0 a wrong signature; below 0 a signature that does not even parse. OpenSSL
  // accepts only the strict DER encoding.
  const int verified = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (verified != 1) ERR_clear_error();
  return verified == 1;
}

}  // namespace morvane::os
