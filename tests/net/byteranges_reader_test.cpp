// The multipart/byteranges reader against well-formed and broken bodies, fed whole and one
// byte at a time, since a network may cut a body anywhere.
#include "net/byteranges_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

// Records what the reader hands on: a string for each begun part, a count of ended parts, and
// whether the calls kept their sequence. Its callbacks always succeed, so a failed read in these
// tests comes from the body, not from the sink.
struct Parts : PartSink {
  Status begin(size_t part) override {
    // The index must equal the number of parts begun before it: 0 while got is empty, then 1.
    if (part != got.size()) order = false;
    got.emplace_back();
    return {};
  }
  Status data(size_t part, std::span<const char> chunk) override {
    // begin has already added the open part's string, so part 1 needs two strings in got; append
    // below goes to the last one and needs that begin too.
    if (part + 1 != got.size()) order = false;
    got.back().append(chunk.data(), chunk.size());
    return {};
  }
  Status end(size_t part) override {
    if (part + 1 != got.size()) order = false;
    ++ended;
    return {};
  }
  std::vector<std::string> got;
  size_t ended = 0;
  bool order = true;
};

// The range text and the bytes are independent, so a test can make them disagree.
std::string part(std::string_view range, std::string_view bytes) {
  return "--XyZ\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
         std::string(range) + "\r\n\r\n" + std::string(bytes) + "\r\n";
}

// Both ends are inclusive: 0 to 3 is the four bytes "abcd", 10 to 14 the five bytes "--XyZ".
const std::vector<ByteRange> asked = {{0, 3}, {10, 14}};
// The second part's content looks like a delimiter, so a reader that searched for the boundary
// instead of counting bytes would end that part early.
const std::string good =
    "\r\n" + part("0-3/100", "abcd") + part("10-14/100", "--XyZ") + "--XyZ--\r\n";

// Stops at the first refused feed and calls finish only when all were accepted. An empty body fed
// byte by byte makes no feed call, so only finish can refuse it.
Status readAll(const std::string& body, bool byteByByte, Parts& parts) {
  ByterangesReader reader("XyZ", asked, parts);
  if (byteByByte) {
    for (char c : body) {
      if (Status fed = reader.feed(std::span<const char>(&c, 1)); !fed) return fed;
    }
  } else if (Status fed = reader.feed(body); !fed) {
    return fed;
  }
  return reader.finish();
}

// Byte by byte, every delimiter and header is split across calls, so the reader has to carry
// unfinished lines from one feed to the next.
TEST(ByterangesReaderTest, PartsExactlyAsAskedPassWhole) {
  for (bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte);
    Parts parts;
    ASSERT_TRUE(readAll(good, byteByByte, parts));
    EXPECT_EQ(parts.got, (std::vector<std::string>{"abcd", "--XyZ"}));
    EXPECT_EQ(parts.ended, 2u);
    EXPECT_TRUE(parts.order);
  }
}

TEST(ByterangesReaderTest, MalformedBodiesAreRefused) {
  // The padding alone is maxHeadBytes long, so with the text before it the head is over the limit
  // and still has no blank line.
  const std::string longHead =
      "--XyZ\r\nX-Pad: " + std::string(ByterangesReader::maxHeadBytes, 'p');
  struct Case {
    std::string name;
    std::string body;
    size_t wholeParts;  // parts handed on whole before the fault
  };
  // The last number follows from where the body goes wrong. In "part longer than its range", 0-3
  // takes "abcd" and the part ends, then "e" stands where the next delimiter belongs: 1. With no
  // closing delimiter both parts have ended: 2.
  const Case cases[] = {
      {"other boundary", part("0-3/100", "abcd") + "--XyQ\r\n", 1},
      {"missing Content-Range",
       "--XyZ\r\nContent-Type: x\r\n\r\nabcd\r\n" + part("10-14/100", "--XyZ") + "--XyZ--\r\n", 0},
      {"parts out of order", part("10-14/100", "--XyZ") + part("0-3/100", "abcd") + "--XyZ--\r\n",
       0},
      {"shifted part", part("0-3/100", "abcd") + part("11-15/100", "-XyZ-") + "--XyZ--\r\n", 1},
      {"one part only", part("0-3/100", "abcd") + "--XyZ--\r\n", 1},
      {"extra part",
       part("0-3/100", "abcd") + part("10-14/100", "--XyZ") + part("20-20/100", "z") +
           "--XyZ--\r\n",
       2},
      {"part longer than its range", part("0-3/100", "abcde") + "--XyZ--\r\n", 1},
      {"truncated in a part",
       part("0-3/100", "abcd") + "--XyZ\r\nContent-Range: bytes 10-14/100\r\n\r\n--X", 1},
      {"no closing delimiter", part("0-3/100", "abcd") + part("10-14/100", "--XyZ"), 2},
      {"empty body", "", 0},
      {"endless head", longHead, 0},
      {"bare LF lines", "--XyZ\nContent-Range: bytes 0-3/100\n\nabcd\n--XyZ--\n", 0},
      {"two Content-Range",
       "--XyZ\r\nContent-Range: bytes 0-3/100\r\nContent-Range: bytes 0-3/100\r\n\r\nabcd\r\n", 0},
  };
  for (const auto& c : cases) {
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(c.name + (byteByByte ? " (byte by byte)" : ""));
      Parts parts;
      const Status read = readAll(c.body, byteByByte, parts);
      ASSERT_FALSE(read);
      EXPECT_TRUE(is(read.error(), errc::bad_status));
      EXPECT_EQ(parts.ended, c.wholeParts);
    }
  }
}

TEST(ByterangesReaderTest, BoundaryFromContentType) {
  struct Case {
    std::string contentType;
    std::string boundary;  // empty: refused
  };
  // The type's case does not matter, quotes are stripped, and other parameters may come first.
  // MIME allows a boundary 70 characters, so 71 is just too long.
  const Case cases[] = {
      {"multipart/byteranges; boundary=00000000000000000001", "00000000000000000001"},
      {"Multipart/ByteRanges;boundary=\"a b\"", "a b"},
      {"multipart/byteranges; charset=x; boundary=q", "q"},
      {"multipart/byteranges", ""},
      {"multipart/byteranges; boundary=", ""},
      {"multipart/mixed; boundary=q", ""},
      {"application/octet-stream", ""},
      {"multipart/byteranges; boundary=" + std::string(71, 'b'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    const Result<std::string> boundary = byterangesBoundary(c.contentType);
    if (c.boundary.empty()) {
      EXPECT_FALSE(boundary);
    } else {
      ASSERT_TRUE(boundary);
      EXPECT_EQ(*boundary, c.boundary);
    }
  }
}

}  // namespace
}  // namespace morvane
