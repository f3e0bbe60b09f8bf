// The signature check of the OS layer on fixed vectors made by openssl, run on Linux
// (OpenSSL) and under Wine (BCrypt), so that both systems agree on every one: r and s of
// 33 bytes (a leading zero before a set top bit) and of 31 (a shorter number), and the
// encodings that strict DER refuses.
#include <gtest/gtest.h>

#include <string>

#include "os/os.hpp"

namespace morvane {
namespace {

std::string unhex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// `openssl dgst -sha256 -sign` over `message` with the key whose public half is `key`.
const std::string message = R"({"version":"1.0","executable":"game.exe","files":[]})"
                            "\n";
const std::string key = unhex(
    "3059301306072a8648ce3d020106082a8648ce3d0301070342000478170a8f8c"
    "f7d7cdb313ecf8a0087a8c2014b4f41f1c8399db0f92d0f412e6c2ac60bbc59e"
    "5ccaec7ecb0fad964244ed74113e622d5ba868a4592354d50f7b07");
const std::string otherKey = unhex(
    "3059301306072a8648ce3d020106082a8648ce3d03010703420004b166ae0f06"
    "b7c539884ef5c5972a3c18776c4a870e9f1f9d89880d3cd2407b3ee5aa36f1de"
    "a625911b2089d1be46c053c073d44a23de87045f9743ca01eeb20e");
const std::string plain = unhex(  // r and s of 32 bytes
    "304402206ac96dc0c239899882e6b6efe6d7e993ba7394bca3a389c7f3e3b645"
    "35054daa02205489271295273119994e110bc0999182db17dcd53f92c74af90c"
    "4bf79b15a196");
const std::string bothPadded = unhex(  // r and s of 33 bytes, each with a leading zero
    "3046022100e83eba6940837c8e86a2c4c11d5762182fb30630928f3677c22256"
    "c41e9c9f7e022100aecef3a68721487c98818949366d5e8641a8db21bf55f5cd"
    "905836ef0b458f57");
const std::string shortR = unhex(  // r of 31 bytes
    "3044021f7caad42dc837ce8efaaebcee9d4783f88e2dd0c1968bafb912c008a8"
    "163459022100a4f623e5479114e63ca01226bb8bde3f4672f25e9845ecfe2408"
    "5337e85f9980");
const std::string shortS = unhex(  // s of 31 bytes
    "30440221008ec433dc576874f23b8979539230d43b35255b271ca7bcc219fdf0"
    "954b31044a021f05ede0a8bc70f28d4ce10d5c1db0b6579b119d7a258ebf2d3b"
    "e7ee8fba8325");

TEST(SignatureVectors, OpensslSignaturesVerifyWhateverTheLengthsOfRAndS) {
  for (const auto& [name, signature] :
       {std::pair{"plain", plain}, std::pair{"padded", bothPadded}, std::pair{"short r", shortR},
        std::pair{"short s", shortS}}) {
    auto verified = os::verifySignature(key, message, signature);
    ASSERT_TRUE(verified) << name << ": " << verified.error().message();
    EXPECT_TRUE(*verified) << name;
    auto otherMessage = os::verifySignature(key, message + " ", signature);
    ASSERT_TRUE(otherMessage);
    EXPECT_FALSE(*otherMessage) << name;
    auto wrongKey = os::verifySignature(otherKey, message, signature);
    ASSERT_TRUE(wrongKey);
    EXPECT_FALSE(*wrongKey) << name;
  }
}

TEST(SignatureVectors, EncodingsThatAreNotStrictDerAreRefused) {
  // r of 31 bytes written with a zero in front: the same number, not the shortest form.
  std::string zeroBeforeShortR = shortR;
  zeroBeforeShortR.insert(4, 1, '\0');
  zeroBeforeShortR[3] = static_cast<char>(zeroBeforeShortR[3] + 1);
  zeroBeforeShortR[1] = static_cast<char>(zeroBeforeShortR[1] + 1);
  // r of 33 bytes without its zero: a negative number.
  std::string negativeR = bothPadded;
  negativeR.erase(4, 1);
  negativeR[3] = static_cast<char>(negativeR[3] - 1);
  negativeR[1] = static_cast<char>(negativeR[1] - 1);
  // The sequence's length one too large, and a byte after the signature.
  std::string longSequence = plain;
  longSequence[1] = static_cast<char>(longSequence[1] + 1);
  const std::pair<const char*, std::string> cases[] = {
      {"zero before a short r", zeroBeforeShortR},
      {"negative r", negativeR},
      {"sequence too long", longSequence},
      {"trailing byte", plain + '\0'},
      {"cut short", plain.substr(0, plain.size() - 1)},
      {"raw r and s", std::string(64, '\x11')},
      {"empty", ""},
  };
  for (const auto& [name, signature] : cases) {
    auto verified = os::verifySignature(key, message, signature);
    ASSERT_TRUE(verified) << name << ": " << verified.error().message();
    EXPECT_FALSE(*verified) << name;
  }
}

TEST(SignatureVectors, AKeyOfAnotherKindIsAnError) {
  // The point in compressed form: a form this launcher does not read.
  const std::string compressed = unhex("3039301306072a8648ce3d020106082a8648ce3d030107032200") +
                                 std::string(1, '\x02') + key.substr(27, 32);
  std::string otherCurve = key;
  otherCurve[22] = '\x08';  // prime256v1's last arc changed
  // A point off the curve is left to the system's library to refuse: OpenSSL does on
  // reading (tested beside the Linux signer), Windows CNG on import, Wine's bcrypt not.
  for (const auto& bad : {std::string(), key.substr(0, 90), compressed, otherCurve}) {
    auto verified = os::verifySignature(bad, message, plain);
    ASSERT_FALSE(verified) << bad.size();
    EXPECT_TRUE(is(verified.error(), errc::bad_key));
  }
}

}  // namespace
}  // namespace morvane
