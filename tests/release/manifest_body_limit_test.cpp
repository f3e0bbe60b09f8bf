// The ceilings of a manifest body, checked chunk by chunk as it arrives.
#include "release/manifest_body_limit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

// Feeds `chunks` to a limit of `total` bytes and tokens of `token` bytes; the index of the
// chunk that was refused, or -1.
int refusedAt(const std::vector<std::string>& chunks, int64_t total, int64_t token) {
  ManifestBodyLimit limit(total, token);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (Status taken = limit.take(chunks[i]); !taken) {
      EXPECT_TRUE(is(taken.error(), errc::too_large));
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(ManifestBodyLimitTest, RefusesAnOverlongTokenOrBodyAtTheChunkThatPassesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int refused;
  } cases[] = {
      {"short texts", {R"({"path":"abcdefgh","size":12345678,"x":[1,2]})"}, -1},
      {"a text of exactly the limit", {R"({"v":"abcdefghij"})"}, -1},
      {"a text one past it", {R"({"v":"abcdefghijk"})"}, 0},
      {"a text growing over chunks", {R"({"v":"abcd)", "efgh", "ijk", R"("})"}, 2},
      {"escaped quotes stay inside the text", {R"({"v":"ab\"cd\"efgh"})"}, 0},
      {"an escaped backslash ends before the quote", {R"({"v":"abcdefgh\\"})"}, -1},
      {"an escape split across chunks", {R"({"v":"abcdefgh\)", R"("xy"})"}, 1},
      {"a long number", {R"({"size":123456789012})"}, 0},
      {"a run of blanks", {"{", std::string(6, ' '), std::string(6, ' '), "}"}, 2},
      {"structure resets the run",
       {"[" + std::string(10, ' ') + "," + std::string(10, ' ') + "]"},
       -1},
      {"the whole body over its ceiling", {std::string(60, '['), std::string(41, ']')}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusedAt(c.chunks, 100, 10), c.refused) << c.name;
  }
}

TEST(ManifestBodyLimitTest, TheCeilingsLieFarAboveARealRelease) {
  // A million entries as the publishing tool writes them fit several times over.
  const std::string entry =
      "    {\n      \"path\": \"data/textures/level-01/rock-face-0042.dds\",\n"
      "      \"size\": 1234567,\n      \"sha256\": \"" +
      std::string(64, 'a') + "\"\n    },\n";
  EXPECT_GT(maxManifestBytes / static_cast<int64_t>(entry.size()), 5'000'000);
  EXPECT_GT(maxManifestTokenBytes, 64 * 1024);
}

}  // namespace
}  // namespace morvane
