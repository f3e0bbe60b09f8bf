/*
 * Brings a key file in any of three forms to one base64 text and has releaseKey judge it, so every
 * form passes the same check. The PEM begin line is looked for first, then text that decodes as
 * base64, and anything else is taken as DER.
 */
#include "tools/morvane-release/public_key_file.hpp"

#include "base/base64.hpp"
#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/trailer.hpp"

namespace morvane::tool {
namespace {

constexpr std::string_view pemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view pemEnd = "-----END PUBLIC KEY-----";

// PEM breaks its base64 into lines and a text file may end in a newline: "AB\r\nCD\n" becomes
// "ABCD".
std::string withoutBlanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

// The decoded key serves only as the check; the caller gets its text back unchanged.
Result<std::string> checkPublicKey(const std::string& text) {
  auto der = releaseKey(text);
  if (!der) {
    return fail(
        wrapError(errc::invalid_argument,
                  "the key " + morvane::quoted(text) +
                      " is not a P-256 public key in padded base64: " + der.error().message(),
                  std::move(der.error())));
  }
  return text;
}

Result<std::string> readPublicKeyFile(const std::string& path) {
  auto bytes = os::readFile(path);
  if (!bytes) return fail(std::move(bytes.error()));
  std::string text;
  if (const size_t begin = bytes->find(pemBegin); begin != std::string::npos) {
    const size_t body = begin + pemBegin.size();
    // Searching from the body on keeps an end line that stands before the begin line from
    // matching.
    const size_t end = bytes->find(pemEnd, body);
    if (end == std::string::npos) {
      return fail(makeError(errc::invalid_argument,
                            morvane::quoted(path) + ": the PEM public key has no end line"));
    }
    text = withoutBlanks(std::string_view(*bytes).substr(body, end - body));
  } else if (auto base64 = withoutBlanks(*bytes); decodeBase64(base64)) {
    text = std::move(base64);
  } else {
    text = encodeBase64(*bytes);  // DER as it is
  }
  auto checked = checkPublicKey(text);
  if (!checked) {
    return fail(
        makeError(errc::invalid_argument,
                  morvane::quoted(path) + " holds no P-256 public key (PEM, DER or base64)"));
  }
  return checked;
}

}  // namespace morvane::tool
