// SHA-256 through Windows CNG (BCrypt), which uses the CPU's SHA extensions where the
// system has an implementation for them.

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <bcrypt.h>
// clang-format on

#include "os/sha256.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace morvane::os {
namespace {

// BCrypt fails here only when the system's SHA-256 provider is missing or memory runs
// out; a launcher that cannot hash cannot verify anything, so there is no going on.
[[noreturn]] void fatal(const char* what, NTSTATUS status) {
  std::fprintf(stderr, "sha256: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(status));
  std::abort();
}

bool succeeded(NTSTATUS status) { return status >= 0; }

// Opened once and shared: an algorithm handle may be used by many threads at once, and
// opening one is far dearer than a hash object.
BCRYPT_ALG_HANDLE sha256Algorithm() {
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status =
        BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!succeeded(status)) fatal("BCryptOpenAlgorithmProvider", status);
    return handle;
  }();
  return algorithm;
}

}  // namespace

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  // No object buffer of ours: BCrypt allocates and frees the hash state itself.
  const NTSTATUS status =
      BCryptCreateHash(sha256Algorithm(), &impl_->hash, nullptr, 0, nullptr, 0, 0);
  if (!succeeded(status)) fatal("BCryptCreateHash", status);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes a 32-bit length; larger inputs go in slices.
  constexpr size_t maxSlice = size_t{1} << 30;
  while (!bytes.empty()) {
    const size_t slice = bytes.size() < maxSlice ? bytes.size() : maxSlice;
    const NTSTATUS status =
        BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                       static_cast<ULONG>(slice), 0);
    if (!succeeded(status)) fatal("BCryptHashData", status);
    bytes.remove_prefix(slice);
  }
}

Sha256Digest Sha256::digest() {
  Sha256Digest bytes{};
  const NTSTATUS status =
      BCryptFinishHash(impl_->hash, bytes.data(), static_cast<ULONG>(bytes.size()), 0);
  if (!succeeded(status)) fatal("BCryptFinishHash", status);
  return bytes;
}

}  // namespace morvane::os
