/*
 * Makes one random P-256 key in the constructor and derives everything else from it. The public
 * key is encoded once into der_, while the PEM text and the signatures are produced anew at each
 * call.
 */
#include "tests/support/test_signer.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "base/base64.hpp"

namespace morvane::test {

struct TestSigner::Impl {
  // Null until the key is generated; EVP_PKEY_free accepts null, so a constructor that throws
  // early still cleans up.
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

TestSigner::TestSigner() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_EC_gen("P-256");
  if (impl_->key == nullptr) throw std::runtime_error("EVP_EC_gen failed");
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer itself, so it is copied and then released with
  // OPENSSL_free.
  const int length = i2d_PUBKEY(impl_->key, &der);
  if (length <= 0) throw std::runtime_error("i2d_PUBKEY failed");
  der_.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
}

TestSigner::~TestSigner() = default;

std::string TestSigner::publicKeyBase64() const { return encodeBase64(der_); }

std::string TestSigner::privatePem() const {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, impl_->key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into the BIO's own memory, so the text must be copied before BIO_free.
  const long length = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(out);
  return pem;
}

std::string TestSigner::sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, impl_->key);
  // With a null buffer this only asks for the largest possible length. A DER ECDSA signature
  // varies in size, so the string is cut afterwards to the length the second call reports.
  EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                 data.size());
  std::string signature(length, '\0');
  const int done = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  if (done != 1) throw std::runtime_error("EVP_DigestSign failed");
  signature.resize(length);
  return signature;
}

}  // namespace morvane::test
