// SHA-256 through OpenSSL's EVP interface, which picks the CPU's SHA extensions when
// they are there.
#include "os/sha256.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace morvane::os {
namespace {

// The EVP calls fail only when memory runs out or the provider is missing; a launcher
// that cannot hash cannot verify anything, so there is no sensible way to go on.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "sha256: %s failed\n", what);
  std::abort();
}

struct MdFree {
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};

// Fetched once: an implicit fetch on every init costs a provider lookup per file.
const EVP_MD* sha256Algorithm() {
  static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  if (!md) fatal("EVP_MD_fetch");
  return md.get();
}

}  // namespace

struct Sha256::Impl {
  struct CtxFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (!impl_->ctx) fatal("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(impl_->ctx.get(), sha256Algorithm(), nullptr) != 1) {
    fatal("EVP_DigestInit_ex");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size()) != 1) {
    fatal("EVP_DigestUpdate");
  }
}

Sha256Digest Sha256::digest() {
  Sha256Digest bytes{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), bytes.data(), &length) != 1 || length != bytes.size()) {
    fatal("EVP_DigestFinal_ex");
  }
  return bytes;
}

}  // namespace morvane::os
