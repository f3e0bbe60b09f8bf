// A signature as a site may send it. Windows unpacks the DER itself for BCrypt, Linux hands
// it to OpenSSL: both must take exactly the same encodings, or one signature would be good
// on one system and bad on the other. Here the unpacking is held against OpenSSL's strict
// reading (what it parses and writes back byte for byte), and the check itself must never
// verify what cannot be unpacked.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <array>
#include <memory>
#include <string>

#include "os/os.hpp"
#include "os/p256_signature_form.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {
namespace {

struct SigFree {
  void operator()(ECDSA_SIG* sig) const noexcept { ECDSA_SIG_free(sig); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// A P-256 key (openssl ecparam -name prime256v1 -genkey; openssl pkey -pubout -outform DER).
constexpr unsigned char keyDer[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
    0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0x78, 0x17, 0x0a, 0x8f, 0x8c,
    0xf7, 0xd7, 0xcd, 0xb3, 0x13, 0xec, 0xf8, 0xa0, 0x08, 0x7a, 0x8c, 0x20, 0x14, 0xb4, 0xf4, 0x1f,
    0x1c, 0x83, 0x99, 0xdb, 0x0f, 0x92, 0xd0, 0xf4, 0x12, 0xe6, 0xc2, 0xac, 0x60, 0xbb, 0xc5, 0x9e,
    0x5c, 0xca, 0xec, 0x7e, 0xcb, 0x0f, 0xad, 0x96, 0x42, 0x44, 0xed, 0x74, 0x11, 0x3e, 0x62, 0x2d,
    0x5b, 0xa8, 0x68, 0xa4, 0x59, 0x23, 0x54, 0xd5, 0x0f, 0x7b, 0x07};
// The message the seeds were signed over with that key.
constexpr std::string_view message =
    "{\"version\":\"1.0\",\"executable\":\"game.exe\",\"files\":[]}\n";

// r || s as OpenSSL reads `der` when it is strict DER of two numbers from 0 to 2^256 - 1.
std::optional<std::array<unsigned char, 2 * os::p256CoordinateSize>> opensslRaw(
    std::string_view der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  Sig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (!sig || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return std::nullopt;
  }
  unsigned char* written = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &written);
  const bool strict = length > 0 && static_cast<size_t>(length) == der.size() &&
                      std::string_view(reinterpret_cast<const char*>(written), der.size()) == der;
  OPENSSL_free(written);
  if (!strict) return std::nullopt;
  const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
  std::array<unsigned char, 2 * os::p256CoordinateSize> raw{};
  if (BN_is_negative(r) || BN_is_negative(s) ||
      BN_bn2binpad(r, raw.data(), os::p256CoordinateSize) < 0 ||
      BN_bn2binpad(s, raw.data() + os::p256CoordinateSize, os::p256CoordinateSize) < 0) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace

void one(std::string_view input) {
  const auto ours = os::p256RawSignature(input);
  const auto theirs = opensslRaw(input);
  require(ours.has_value() == theirs.has_value(), "both systems take the same encodings");
  if (ours) require(*ours == *theirs, "both systems read the same r and s");

  const std::string_view key(reinterpret_cast<const char*>(keyDer), sizeof keyDer);
  auto verified = os::verifySignature(key, message, input);
  require(verified.has_value(), "a good key never fails the check, whatever the signature");
  if (*verified) require(ours.has_value(), "only a signature that unpacks verifies");
}

}  // namespace morvane::fuzz
