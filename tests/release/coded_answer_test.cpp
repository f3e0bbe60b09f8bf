// Answers in a coding the client never asked for: a few bytes on the wire that would
// decode to a gigabyte must never reach memory, and the launcher must not fetch them twice.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/linux/http_client.hpp"
#include "net/messages.hpp"
#include "os/os.hpp"
#include "release/updater.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/test_signer.hpp"

namespace morvane {
namespace {

using test::HttpsServer;
namespace respond = test::respond;

constexpr const char* manifestPath = "/api/v1/game/manifest";
constexpr const char* signaturePath = "/api/v1/game/manifest.sig";

// A gzip stream of `decoded` commas: about a thousandth of that on the wire.
std::string gzipBomb(size_t decoded) {
  // The input goes in 1 MiB at a time from one reused block, so even 1000 MiB of commas takes 1000
  // rounds and little memory.
  z_stream z{};
  // 15 is the largest window and the added 16 selects a gzip wrapper instead of a zlib one. Z_RLE
  // looks only for runs of one byte, which is all this input has, and so keeps the compression
  // quick.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
  const std::string commas(1 << 20, ',');
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  for (size_t fed = 0; fed < decoded;) {
    const size_t take = std::min(commas.size(), decoded - fed);
    fed += take;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(commas.data()));
    z.avail_in = static_cast<uInt>(take);
    // `fed` already counts this piece, so the last piece is the one that gets Z_FINISH. Without it
    // the stream would lack its final block and trailer.
    const int flush = fed == decoded ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may hold more, so it is called again until it leaves
    // room. By then it has also consumed the whole piece.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// The bomb of 1000 MiB, sent with "Transfer-Encoding: gzip" and ended by the close.
const std::string& transferCodedBomb() {
  // Built on the first call and kept, because compressing 1000 MiB is slow and both tests need the
  // same answer.
  static const std::string answer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: close\r\n\r\n" +
      gzipBomb(size_t{1000} << 20);
  return answer;
}

class CodedAnswerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::trustSharedCa(); }

  Updater updater(const std::string& key = "") const {
    Updater u;
    u.Site = site.url();
    u.Dir = home.file("game");
    u.Key = key;
    if (!key.empty()) u.NewestRecord = home.file("newest-release");
    return u;
  }

  HttpsServer site;
  test::TempDir home;
};

TEST_F(CodedAnswerTest, TheClientAsksForNoCodingAndTakesNoByteOfACodedBody) {
  ASSERT_LT(transferCodedBomb().size(), size_t{2} << 20) << "a bomb of its kind";
  const struct {
    const char* name;
    test::Handler handler;
    errc code;
  } cases[] = {
      {"gzip transfer coding", respond::raw(transferCodedBomb()), errc::coded_transfer},
      {"gzip under chunked",
       respond::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n10\r\n" +
                    std::string(16, 'x') + "\r\n0\r\n\r\n"),
       errc::coded_transfer},
      {"content coding", respond::ok(gzipBomb(1 << 20), {{"Content-Encoding", "gzip"}}),
       errc::compressed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.on("/coded", c.handler);
    test::RecordingSink sink;
    const Status got = newDefaultHttpClient()->get(site.url("/coded"), {}, sink);
    ASSERT_FALSE(got);
    EXPECT_TRUE(is(got.error(), c.code)) << got.error().message();
    EXPECT_EQ(sink.statusCalls, 0);
    EXPECT_EQ(sink.body.size(), 0u) << "not one decoded byte";
    const auto asked = site.requests("/coded").back();
    EXPECT_EQ(asked.header("Accept-Encoding"), "");
    EXPECT_EQ(asked.header("TE"), "");
  }
  // Chunked alone is the ordinary way to send a body of unknown length.
  site.on("/chunked", respond::raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                   "Content-Encoding: identity\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  test::RecordingSink sink;
  ASSERT_TRUE(newDefaultHttpClient()->get(site.url("/chunked"), {}, sink));
  EXPECT_EQ(sink.body, "abc");
}

TEST_F(CodedAnswerTest, ATransferCodedManifestIsRefusedOnceWithinBoundedMemory) {
  site.on(manifestPath, respond::raw(transferCodedBomb()));
  const test::TestSigner signer;
  site.on(signaturePath, respond::ok(signer.sign("whatever")));

  for (const std::string& key : {std::string(), signer.publicKeyDer()}) {
    SCOPED_TRACE(key.empty() ? "without a key" : "with a key");
    const size_t before = site.requestCount(manifestPath);
    auto manifest = updater(key).Manifest({});
    ASSERT_FALSE(manifest);
    EXPECT_TRUE(is(manifest.error(), errc::coded_transfer)) << manifest.error().message();
    EXPECT_EQ(manifest.error().message(), net_messages::codedTransfer("gzip").text);
    EXPECT_EQ(site.requestCount(manifestPath) - before, 1u) << "fetched once";
    // A keyed launcher asks for the signature before the manifest, and not again.
    EXPECT_EQ(site.requestCount(signaturePath), key.empty() ? 0u : 1u);
  }

  // In a child whose address space has 256 MiB to spare: decoding the answer into memory
  // would need four times that.
  const Updater plain = updater();
  const auto child = test::inChild([&]() -> int {
    auto status = os::readFile("/proc/self/status");
    if (!status) return 2;
    const size_t at = status->find("VmSize:");
    if (at == std::string::npos) return 2;
    const rlim_t used = std::stoull(status->substr(at + 7)) * 1024;
    const rlimit limit{used + (rlim_t{256} << 20), used + (rlim_t{256} << 20)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    auto manifest = plain.Manifest({});
    if (manifest) return 3;
    std::fprintf(stderr, "%s\n", manifest.error().message().c_str());
    return is(manifest.error(), errc::coded_transfer) ? 0 : 4;
  });
  EXPECT_EQ(child.exitCode, 0) << child.err;
}

}  // namespace
}  // namespace morvane
