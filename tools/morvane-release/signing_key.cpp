/*
 * Wraps an OpenSSL EVP_PKEY as a movable P-256 key that can be made, read from PEM, exported and
 * used to sign. OpenSSL objects sit in unique_ptrs with their own deleters, so early returns free
 * them. Failures become an Error carrying OpenSSL's reason. Storing a new key goes through
 * privatePem() and then plain system calls, which control the file's creation, mode and flush to
 * disk.
 */
#include "tools/morvane-release/signing_key.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/base64.hpp"
#include "base/quote.hpp"

namespace morvane::tool {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// OpenSSL's reason for the last failure, and its queue emptied.
Error opensslError(std::string what) {
  const unsigned long code = ERR_get_error();
  // Entries left in this thread's queue would otherwise turn up as the reason of a later,
  // unrelated failure.
  ERR_clear_error();
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    what += ": ";
    what += reason;
  }
  return makeError(errc::invalid_argument, std::move(what));
}

// The key type is checked first because only some types have a group name. OpenSSL reports the
// curve as "prime256v1" even when it was asked for as "P-256".
bool isP256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  size_t length = 0;
  return EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

// Copies the text, since the pointer leads into the BIO's own buffer, which goes when the BIO is
// freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

struct SigningKey::Impl {
  Pkey key;
};

// The special members are defined here, where Impl is complete, as unique_ptr needs that to delete
// it. A moved-from key holds no Impl: only assign to it or destroy it.
SigningKey::SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

Result<SigningKey> SigningKey::generate() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return fail(opensslError("cannot make a P-256 key"));
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return SigningKey(std::move(impl));
}

Result<SigningKey> SigningKey::load(const std::string& path) {
  Bio file(BIO_new_file(path.c_str(), "r"));
  if (!file) return fail(opensslError("cannot open the signing key " + morvane::quoted(path)));
  // With no callback given, OpenSSL's default one asks for the passphrase at the terminal if the
  // PEM is encrypted.
  Pkey key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key) {
    return fail(opensslError(morvane::quoted(path) + " holds no private key in PEM form"));
  }
  // PEM can hold other key types, such as RSA or another curve, and these parse without error, so
  // the curve needs its own check.
  if (!isP256(key.get())) {
    return fail(makeError(errc::invalid_argument,
                          morvane::quoted(path) + " is not a P-256 (prime256v1) EC private key"));
  }
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return SigningKey(std::move(impl));
}

Result<std::string> SigningKey::privatePem() const {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PrivateKey(out.get(), impl_->key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1) {
    return fail(opensslError("cannot write the private key"));
  }
  return bioText(out.get());
}

Result<std::string> SigningKey::publicKeyBase64() const {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and the caller must release it
  // with OPENSSL_free. With an uncompressed point a P-256 key takes 91 bytes, which is 124
  // characters of base64.
  const int length = i2d_PUBKEY(impl_->key.get(), &der);
  if (length <= 0) return fail(opensslError("cannot write the public key"));
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return encodeBase64(bytes);
}

// Signs in two calls: the first, without a buffer, only asks for the greatest length, and the
// second hashes the data and writes the signature.
Result<std::string> SigningKey::sign(std::string_view data) const {
  MdCtx ctx(EVP_MD_CTX_new());
  size_t length = 0;
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return fail(opensslError("cannot sign"));
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return fail(opensslError("cannot sign"));
  }
  // The DER length varies with the two integers inside: room for 72 bytes may be asked for and 70
  // or 71 used. Without the cut, zero bytes would trail the signature.
  signature.resize(length);
  return signature;
}

Status writeNewKeyFile(const std::string& path, const SigningKey& key) {
  auto pem = key.privatePem();
  if (!pem) return fail(std::move(pem.error()));
  // Exclusive and without following a link: an existing key is never overwritten, and the
  // secret never lands where a planted link points.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      return fail(
          makeError(errc::invalid_argument,
                    morvane::quoted(path) + " already exists; a signing key is never overwritten"));
    }
    return fail(errnoError(errno, "open", path));
  }
  // The mode asked for is lowered by the umask only, never raised; make it exact.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string_view rest = *pem;
  // A write may take only part of the data, so the loop goes on with the rest. An interrupted call
  // is repeated, and one that writes nothing counts as a failure.
  while (ok && !rest.empty()) {
    const ssize_t wrote = ::write(fd, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) rest.remove_prefix(static_cast<size_t>(wrote));
  }
  ok = ok && ::fsync(fd) == 0;
  // Saved before close, which may set errno itself.
  const int err = errno;
  ok = (::close(fd) == 0) && ok;
  // A partial key file is removed; left in place, it would also make the next try fail as "already
  // exists".
  if (!ok) {
    ::unlink(path.c_str());
    return fail(errnoError(err ? err : EIO, "write", path));
  }
  return {};
}

}  // namespace morvane::tool
