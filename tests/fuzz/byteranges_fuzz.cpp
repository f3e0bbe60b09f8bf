// A multipart/byteranges body as a server may send it, read against the ranges a client
// asked. The input's first byte says how many ranges were asked (1 to 4) and its next ones
// where each lies; the rest is the body, fed twice: whole, and cut at a point taken from
// the input. Whatever the bytes, the reader hands the parts on in order, each begun before
// its bytes and ended after them; a body it accepts gave every part asked, each exactly its
// range's length; and where the body is cut changes nothing, since a network may cut it
// anywhere.
#include <cstdint>
#include <string>
#include <vector>

#include "net/byteranges_reader.hpp"
#include "tests/fuzz/fuzz_main.hpp"

namespace morvane::fuzz {
namespace {

constexpr std::string_view boundary = "XyZ";

struct Parts final : PartSink {
  Status begin(size_t part) override {
    require(part == got.size() && !open, "parts begin in order, one at a time");
    got.emplace_back();
    open = true;
    return {};
  }
  Status data(size_t part, std::span<const char> chunk) override {
    require(open && part + 1 == got.size(), "bytes go to the part begun last");
    got.back().append(chunk.data(), chunk.size());
    return {};
  }
  Status end(size_t part) override {
    require(open && part + 1 == got.size(), "a part ends after it began");
    open = false;
    return {};
  }
  std::vector<std::string> got;
  bool open = false;
};

struct Outcome {
  bool accepted = false;
  std::vector<std::string> parts;
};

Outcome read(std::string_view body, size_t cut, const std::vector<ByteRange>& asked) {
  Parts parts;
  ByterangesReader reader{std::string(boundary), asked, parts};
  Status status = reader.feed(body.substr(0, cut));
  if (status) status = reader.feed(body.substr(cut));
  if (status) status = reader.finish();
  if (!status) {
    require(status.error().message().size() < maxErrorBytes, "an error message stays short");
    return {};
  }
  return {.accepted = true, .parts = std::move(parts.got)};
}

}  // namespace

void one(std::string_view input) {
  if (input.size() < 2) return;
  const size_t count = 1 + static_cast<uint8_t>(input[0]) % 4;
  if (input.size() < 2 + 2 * count) return;
  // Each range: a gap after the last one and a length, 1 to 16 bytes each.
  std::vector<ByteRange> asked;
  int64_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t first = next + static_cast<uint8_t>(input[1 + 2 * i]) % 16;
    const int64_t length = 1 + static_cast<uint8_t>(input[2 + 2 * i]) % 16;
    asked.push_back({.first = first, .last = first + length - 1});
    next = first + length;
  }
  const size_t cutByte = static_cast<uint8_t>(input[1 + 2 * count]);
  const std::string_view body = input.substr(2 + 2 * count);
  const size_t cut = body.empty() ? 0 : cutByte % (body.size() + 1);

  const Outcome whole = read(body, body.size(), asked);
  const Outcome split = read(body, cut, asked);
  require(whole.accepted == split.accepted, "where the body is cut does not change the verdict");
  if (!whole.accepted) return;
  require(whole.parts == split.parts, "where the body is cut does not change the bytes");
  require(whole.parts.size() == asked.size(), "an accepted body gave every part asked");
  for (size_t i = 0; i < asked.size(); ++i) {
    require(static_cast<int64_t>(whole.parts[i].size()) == asked[i].size(),
            "each part is exactly its range's length");
  }
}

}  // namespace morvane::fuzz
