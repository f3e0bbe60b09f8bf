/*
 * Joins site settings to the end of a launcher executable and takes them off again. The part of
 * fixed size, length and then magic, comes last, so SplitConfig works backwards from the end of
 * the file: magic, length, JSON, and whatever lies in front is the executable. Both directions
 * share the layout constants and the little-endian helpers, which must change together. A key is
 * checked with releaseKey when a file is split, not when AppendConfig writes it.
 */
#include "release/trailer.hpp"

#include <cstdint>

#include "base/base64.hpp"
#include "json/json.hpp"
#include "os/os.hpp"

namespace morvane {
namespace {

constexpr size_t lengthFieldSize = 8;
// 8 length bytes and 8 of magic: a file under 16 bytes cannot hold a trailer.
constexpr size_t trailerFixedSize = lengthFieldSize + configMagic.size();

// Lowest byte first, whatever the machine's own order: 300 (0x12C) becomes 2C 01 and six zero
// bytes.
void appendLittleEndian(std::string& out, uint64_t value) {
  for (size_t i = 0; i < lengthFieldSize; ++i) {
    out.push_back(static_cast<char>(value & 0xFF));
    value >>= 8;
  }
}

uint64_t readLittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = lengthFieldSize; i-- > 0;) {
    // Walks from the highest byte down. Without the unsigned cast, a byte of 0x80 or more could
    // sign-extend and set all the bits above it.
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

// The text of the last member called `name` in any letter case; empty when it is missing
// or null.
Result<std::string> readText(const json::Value& object, std::string_view name) {
  const json::Value* member = json::findLastMember(object, name);
  // The last member decides even when it is null: a null after a text gives empty, not the earlier
  // text.
  if (member == nullptr || member->is_null()) return std::string();
  if (!member->is_string()) {
    return fail(makeError(errc::bad_json, "json: \"" + std::string(name) + "\" is " +
                                              json::kindName(json::kindOf(*member)) +
                                              ", not text"));
  }
  return member->get<std::string>();
}

Result<LauncherConfig> decodeConfig(std::string_view text) {
  auto value = json::parseExact(text);
  if (!value) return fail(value.error());
  LauncherConfig config;
  // A bare JSON null counts as settings with every field empty, not as an error.
  if (value->is_null()) return config;
  if (!value->is_object()) {
    return fail(makeError(errc::bad_json, std::string("json: site settings are ") +
                                              json::kindName(json::kindOf(*value)) +
                                              ", not an object"));
  }
  // Every member named site in any letter case overwrites the one before it.
  auto site = readText(*value, "site");
  if (!site) return fail(std::move(site.error()));
  config.Site = std::move(*site);
  auto key = readText(*value, "key");
  if (!key) return fail(std::move(key.error()));
  config.Key = std::move(*key);
  auto channel = readText(*value, "channel");
  if (!channel) return fail(std::move(channel.error()));
  config.Channel = std::move(*channel);
  return config;
}

}  // namespace

Result<std::string> encodeConfig(const LauncherConfig& config) {
  std::string out = "{\"site\":";
  json::appendString(out, config.Site);
  if (!config.Key.empty()) {
    out += ",\"key\":";
    json::appendString(out, config.Key);
  }
  if (!config.Channel.empty()) {
    out += ",\"channel\":";
    json::appendString(out, config.Channel);
  }
  out.push_back('}');
  return out;
}

Result<std::string> releaseKey(std::string_view key) {
  auto der = decodeBase64(key);
  if (!der) return fail(makeError(errc::bad_key, "the release key is not base64"));
  // An empty signature makes the check look at the key alone.
  auto usable = os::verifySignature(*der, {}, {});
  if (!usable) return fail(std::move(usable.error()));
  return std::move(*der);
}

Result<std::string> AppendConfig(std::string_view exe, const LauncherConfig& config) {
  auto text = encodeConfig(config);
  if (!text) return fail(text.error());
  std::string out;
  out.reserve(exe.size() + text->size() + trailerFixedSize);
  out.append(exe);
  out.append(*text);
  appendLittleEndian(out, text->size());
  out.append(configMagic);
  return out;
}

Result<SplitResult> SplitConfig(std::string_view file) {
  const size_t length = file.size();
  // The length test must come first, or the subtraction in the substr offset could wrap below
  // zero.
  if (length < trailerFixedSize || file.substr(length - configMagic.size()) != configMagic) {
    return fail(makeError(errc::no_trailer,
                          "the launcher has no site settings: download it from the site"));
  }
  const uint64_t textLength = readLittleEndian(file.substr(length - trailerFixedSize));
  // Compared with the bytes that remain, so no sum can overflow and the subtraction below cannot
  // wrap. In a 1000-byte file 984 remain; a length of 300 puts the JSON at offset 684.
  if (textLength > length - trailerFixedSize) {
    return fail(makeError(errc::damaged_trailer,
                          "the launcher settings are damaged: download it from the site again"));
  }
  const size_t exeLength = length - trailerFixedSize - static_cast<size_t>(textLength);
  auto config = decodeConfig(file.substr(exeLength, static_cast<size_t>(textLength)));
  if (!config) return fail(config.error());
  if (!config->Key.empty()) {
    // Only the verdict is used; config keeps the base64 text, not the DER bytes.
    if (auto key = releaseKey(config->Key); !key) {
      return fail(wrapError(errc::damaged_trailer,
                            "the launcher's release key is damaged: download it from the site "
                            "again",
                            std::move(key.error())));
    }
  }
  // The exe view points into the caller's buffer, which must outlive it; config owns its strings.
  return SplitResult{file.substr(0, exeLength), std::move(*config)};
}

}  // namespace morvane
