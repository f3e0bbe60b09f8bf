// GETs of several ranges at once through the platform's client, against a server on
// 127.0.0.1 that answers them properly or as the stores and caches seen in the wild do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/byteranges_reader.hpp"
#include "net/http.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/ranged_blob.hpp"
#include "tests/support/test_ca.hpp"

namespace morvane {
namespace {

using test::RangeFault;

// Asks a real client for three ranges in one request, with the server's fault chosen by the case,
// and compares the parts that arrive with slices of the blob. The sink relies on call order and
// not on the part number: begin opens a new string, data appends to the last one, and end counts
// it as whole. A part that began but never ended therefore shows in got but not in ended. The last
// test calls getRanges on a client that overrides only get.
struct Parts : PartSink {
  Status begin(size_t /*part*/) override {
    got.emplace_back();
    return {};
  }
  Status data(size_t /*part*/, std::span<const char> chunk) override {
    got.back().append(chunk.data(), chunk.size());
    return {};
  }
  Status end(size_t /*part*/) override {
    ++ended;
    return {};
  }
  std::vector<std::string> got;
  size_t ended = 0;
};

// Steps of 7 pass through all 26 letters before one repeats, and i / 26 moves every row of 26 on
// by one letter: byte 0 is 'a', byte 1 is 'h', byte 26 is 'b'. The pattern returns only after 676
// bytes, so bytes from a slightly wrong offset do not match.
std::string blobOf(size_t size) {
  std::string blob(size, '\0');
  for (size_t i = 0; i < size; ++i) blob[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return blob;
}

TEST(HttpRangesTest, OnlyExactPartsReachTheSinkAndAnythingElseIsNotProven) {
  test::trustSharedCa();
  test::HttpsServer server;
  const auto client = newDefaultHttpClient();
  const std::string blob = blobOf(4096);
  // The ends are inclusive, so the lengths are 4, 1000 and 96, and the last range stops at the
  // blob's final byte, 4095.
  const std::vector<ByteRange> asked = {{2, 5}, {100, 1099}, {4000, 4095}};
  const std::vector<std::string> want = {blob.substr(2, 4), blob.substr(100, 1000),
                                         blob.substr(4000, 96)};
  using Answer = HttpClient::RangesAnswer;
  struct Case {
    const char* name;
    RangeFault fault;
    bool ok;
    Answer answer;
    size_t partsWhole;
  };
  // notProven is a success that delivered no part, so a caller must look at the answer and not
  // just at the lack of an error. With the shifted part the call fails after two whole parts have
  // already reached the sink; the answer column is not compared there.
  const Case cases[] = {
      {"a server that answers every part", RangeFault::none, true, Answer::parts, 3},
      {"a server that sends the whole blob", RangeFault::ignored, true, Answer::notProven, 0},
      {"a server that sends the first part alone", RangeFault::onePart, true, Answer::notProven, 0},
      {"a server that refuses several ranges", RangeFault::refused, true, Answer::notProven, 0},
      // The last part's bytes and Content-Range are those of another place.
      {"a server that shifts a part", RangeFault::shifted, false, Answer::parts, 2},
  };
  int served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/blob" + std::to_string(++served);
    server.on(path, test::rangedBlob(blob, std::make_shared<std::atomic<int64_t>>(0), c.fault));
    Parts parts;
    const auto got = client->getRanges(server.url(path), asked, {}, parts);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    if (got) {
      EXPECT_EQ(*got, c.answer);
    } else {
      EXPECT_TRUE(is(got.error(), errc::bad_status)) << got.error().message();
    }
    // This must hold before the loop below, which indexes got up to partsWhole. Each end follows a
    // begin, so got has at least that many strings.
    ASSERT_EQ(parts.ended, c.partsWhole);
    for (size_t i = 0; i < c.partsWhole; ++i) EXPECT_EQ(parts.got[i], want[i]) << i;
    if (c.partsWhole == 0) {
      EXPECT_TRUE(parts.got.empty()) << "a part of a refused answer";
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(served));
    // All ranges travel in one header of one request, in the order asked.
    EXPECT_EQ(requests.back().header("Range"), "bytes=2-5,100-1099,4000-4095");
  }
}

// A client that only knows plain GETs is never asked several ranges on the wire.
TEST(HttpRangesTest, AClientOfItsOwnSendsNothingAndAnswersNotProven) {
  // Overrides get alone, so getRanges runs as HttpClient defines it. get succeeds and counts its
  // calls, so a hidden fallback to it would show in gets.
  struct PlainClient final : HttpClient {
    Status get(const std::string& /*url*/, std::stop_token /*stop*/,
               ResponseSink& /*sink*/) override {
      ++gets;
      return {};
    }
    int gets = 0;
  } client;
  Parts parts;
  const std::vector<ByteRange> asked = {{0, 3}, {10, 14}};
  const auto got = client.getRanges("https://127.0.0.1/blob", asked, {}, parts);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, HttpClient::RangesAnswer::notProven);
  EXPECT_EQ(client.gets, 0);
  EXPECT_TRUE(parts.got.empty());
}

}  // namespace
}  // namespace morvane
