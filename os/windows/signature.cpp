// ECDSA P-256 / SHA-256 verification through Windows CNG (BCrypt). BCrypt takes neither
// DER form: the key goes in as its two coordinates and the signature as r and s, each
// exactly 32 big-endian bytes, so both are unpacked here, as strictly as OpenSSL reads them
// on Linux, so that one signature is good or bad alike on both systems.

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <bcrypt.h>
// clang-format on

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/narrow.hpp"
#include "base/unique_handle.hpp"
#include "os/os.hpp"
#include "os/p256_key_form.hpp"
#include "os/p256_signature_form.hpp"

namespace morvane::os {
namespace {

constexpr size_t coordinateSize = p256CoordinateSize;

bool succeeded(NTSTATUS status) { return status >= 0; }

Error badKey() { return makeError(errc::bad_key, "the release key is not a P-256 public key"); }

Error cngError(const char* what, NTSTATUS status) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", what, static_cast<unsigned long>(status));
  return makeError(errc::unsupported, text);
}

// A CNG handle released by `Release` on every way out.
template <class H, NTSTATUS (*Release)(H)>
struct CngKind {
  using Value = H;
  static H invalid() { return nullptr; }
  static bool valid(H handle) { return handle != nullptr; }
  static void close(H handle) { Release(handle); }
};
template <class H, NTSTATUS (*Release)(H)>
using CngHandle = UniqueHandle<CngKind<H, Release>>;

NTSTATUS closeAlgorithm(BCRYPT_ALG_HANDLE handle) {
  return BCryptCloseAlgorithmProvider(handle, 0);
}

using Algorithm = CngHandle<BCRYPT_ALG_HANDLE, closeAlgorithm>;
using Key = CngHandle<BCRYPT_KEY_HANDLE, BCryptDestroyKey>;
using Hash = CngHandle<BCRYPT_HASH_HANDLE, BCryptDestroyHash>;

NTSTATUS openAlgorithm(Algorithm& algorithm, LPCWSTR name) {
  return BCryptOpenAlgorithmProvider(algorithm.out(), name, nullptr, 0);
}

// The key blob BCrypt imports: its header, then X, then Y.
std::optional<std::array<unsigned char, sizeof(BCRYPT_ECCKEY_BLOB) + 2 * coordinateSize>> keyBlob(
    std::string_view spki) {
  if (!hasP256KeyForm(spki)) return std::nullopt;
  std::array<unsigned char, sizeof(BCRYPT_ECCKEY_BLOB) + 2 * coordinateSize> blob{};
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, coordinateSize};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, spki.data() + sizeof p256SpkiPrefix, 2 * coordinateSize);
  return blob;
}

Result<std::array<unsigned char, 32>> sha256(std::string_view data) {
  Algorithm algorithm;
  if (NTSTATUS status = openAlgorithm(algorithm, BCRYPT_SHA256_ALGORITHM); !succeeded(status)) {
    return fail(cngError("BCryptOpenAlgorithmProvider(SHA256)", status));
  }
  Hash hash;
  if (NTSTATUS status = BCryptCreateHash(algorithm.get(), hash.out(), nullptr, 0, nullptr, 0, 0);
      !succeeded(status)) {
    return fail(cngError("BCryptCreateHash", status));
  }
  constexpr size_t maxSlice = size_t{1} << 30;  // BCryptHashData takes a 32-bit length
  while (!data.empty()) {
    const size_t slice = data.size() < maxSlice ? data.size() : maxSlice;
    const NTSTATUS status =
        BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                       static_cast<ULONG>(slice), 0);
    if (!succeeded(status)) return fail(cngError("BCryptHashData", status));
    data.remove_prefix(slice);
  }
  std::array<unsigned char, 32> digest{};
  if (NTSTATUS status = BCryptFinishHash(hash.get(), digest.data(), digest.size(), 0);
      !succeeded(status)) {
    return fail(cngError("BCryptFinishHash", status));
  }
  return digest;
}

}  // namespace

Result<bool> verifySignature(std::string_view publicKey, std::string_view data,
                             std::string_view signature) {
  auto blob = keyBlob(publicKey);
  if (!blob) return fail(badKey());
  Algorithm ecdsa;
  if (NTSTATUS status = openAlgorithm(ecdsa, BCRYPT_ECDSA_P256_ALGORITHM); !succeeded(status)) {
    return fail(cngError("BCryptOpenAlgorithmProvider(ECDSA_P256)", status));
  }
  Key key;
  // Windows checks here that the point lies on the curve (unless told not to, which we
  // do not); Wine's bcrypt does not, and such a key then verifies nothing at all.
  if (!succeeded(BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(),
                                     blob->data(), narrow<ULONG>(blob->size()), 0))) {
    return fail(badKey());
  }
  auto raw = p256RawSignature(signature);
  if (!raw) return false;
  auto digest = sha256(data);
  if (!digest) return fail(std::move(digest.error()));
  return succeeded(BCryptVerifySignature(key.get(), nullptr, digest->data(),
                                         narrow<ULONG>(digest->size()), raw->data(),
                                         narrow<ULONG>(raw->size()), 0));
}

}  // namespace morvane::os
