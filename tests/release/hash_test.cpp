/*
 * Checks SHA-256 against one table of known digests by three routes: a whole string, the same
 * string in pieces, and a file holding it. A larger random file is then compared with the
 * in-memory digest, which the table has already pinned, and the last test covers paths that cannot
 * be read.
 */
#include "release/hash.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

struct Vector {
  std::string input;
  std::string digest;
};

// FIPS 180-2 examples plus the empty input.
const Vector knownVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, KnownVectorsOverBytesAndInPieces) {
  for (const auto& v : knownVectors) {
    // Only the first 16 bytes, because one input is a million characters long.
    SCOPED_TRACE(v.input.substr(0, 16));
    EXPECT_EQ(sha256Hex(v.input), v.digest);

    Sha256 pieces;
    // Seven does not divide the 64-byte block of SHA-256, so pieces straddle block boundaries. The
    // empty input makes no update call at all and must still give its digest.
    for (size_t at = 0; at < v.input.size(); at += 7) {
      pieces.update(std::string_view(v.input).substr(at, 7));
    }
    EXPECT_EQ(pieces.hexDigest(), v.digest);
  }
}

TEST(HashFileTest, KnownVectorsFromFiles) {
  test::TempDir dir;
  for (const auto& v : knownVectors) {
    SCOPED_TRACE(v.input.substr(0, 16));
    const auto digest = HashFile(dir.write("input", v.input));
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(digest->SHA256, v.digest);
    EXPECT_EQ(digest->Size, static_cast<int64_t>(v.input.size()));
  }
}

TEST(HashFileTest, MultiMebibyteFileMatchesDigestOfItsBytes) {
  // Not a multiple of any buffer size, so the last read is a short one.
  std::string bytes((5 << 20) + 12345, '\0');
  // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
  std::mt19937_64 random(42);
  for (auto& c : bytes) c = static_cast<char>(random());
  test::TempDir dir;

  const auto digest = HashFile(dir.write("big.bin", bytes));

  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(digest->SHA256, sha256Hex(bytes));
  EXPECT_EQ(digest->Size, static_cast<int64_t>(bytes.size()));
}

TEST(HashFileTest, OpenAndReadFailuresComeBackUnchanged) {
  test::TempDir dir;
  const std::string missing = dir.file("missing.bin");

  const auto absent = HashFile(missing);
  ASSERT_FALSE(absent);
  // The system's error code must survive for callers to test, and the message must name the path.
  EXPECT_TRUE(is(absent.error(), std::errc::no_such_file_or_directory));
  EXPECT_NE(absent.error().message().find(missing), std::string::npos);

  // A folder opens for reading on Linux but fails at the first read.
  EXPECT_FALSE(HashFile(dir.path()));
}

}  // namespace
}  // namespace morvane
