/*
 * Checks how AppendConfig puts launcher settings behind the bytes of an executable and how
 * SplitConfig takes them off again. The trailer is JSON text, eight bytes of length and the
 * eight-byte magic MORVANE1. Some tests send AppendConfig's own output through SplitConfig; others
 * lay out a file with fileWith, so that the reader also meets lengths and texts that the writer
 * does not produce. Refusals are compared by error code, and by full text where the message is one
 * of the two constants below.
 */
#include "release/trailer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace morvane {
namespace {

using namespace std::string_literals;

// Compared word for word in SplitFailures: this text goes with errc::no_trailer, the next one with
// errc::damaged_trailer.
constexpr const char* noSettings = "the launcher has no site settings: download it from the site";
constexpr const char* damaged =
    "the launcher settings are damaged: download it from the site again";

// Least significant byte first: 35 becomes 0x23 and seven zero bytes. Shifting gives the same
// bytes whatever the byte order of the machine that runs the test.
std::string lengthField(uint64_t n) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out;
}

// A file laid out by hand: exe, text, a length field of our choosing, the magic.
std::string fileWith(std::string_view exe, std::string_view text, uint64_t length) {
  return std::string(exe) + std::string(text) + lengthField(length) + "MORVANE1";
}

// The field holds the text's real size in bytes, so the length cannot be the reason when such a
// file is refused.
std::string fileWith(std::string_view exe, std::string_view text) {
  return fileWith(exe, text, text.size());
}

// The file must have at least 8 bytes; with fewer, size() - 8 wraps around and replace throws
// std::out_of_range.
std::string lowerMagic(std::string file) {
  file.replace(file.size() - 8, 8, "morvane1");
  return file;
}

// Takes one to four bytes by the size of the code point: U+0416 is below 0x800 and becomes 0xD0
// 0x96. Surrogates and values above 0x10FFFF are not checked here, so the caller must keep them
// out.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Valid UTF-8 that leans on what the writer escapes.
std::string randomSite(std::mt19937& random) {
  static constexpr char32_t picks[] = {U'<',  U'>',      U'&',          U'"',      U'\\',
                                       U'\n', U'\x01',   U'\x7f',       U'\u2028', U'\u2029',
                                       U'Ж',  U'\uFFFD', U'\U0001F600', U'/',      U'a'};
  std::string site;
  // 0 to 23 code points, so an empty site is among the inputs too.
  const size_t count = random() % 24;
  for (size_t i = 0; i < count; ++i) {
    char32_t c;
    switch (random() % 3) {
      case 0:
        c = picks[random() % std::size(picks)];
        break;
      case 1:
        // 0x20 to 0x7E, the printable ASCII characters.
        c = static_cast<char32_t>(0x20 + random() % 0x5F);
        break;
      default:
        // Surrogates are drawn again because they have no valid UTF-8 form. The reader turns
        // broken UTF-8 into U+FFFD, so such a site would not come back equal.
        do c = static_cast<char32_t>(random() % 0x110000);
        while (c >= 0xD800 && c <= 0xDFFF);
    }
    appendUtf8(site, c);
  }
  return site;
}

TEST(Trailer, RoundTripOfAnyBytes) {
  // With a fixed seed each run draws the same files, so a failing round can be repeated.
  std::mt19937 random(0x4d4f5256);
  for (int round = 0; round < 500; ++round) {
    std::string exe(random() % 300, '\0');
    for (char& c : exe) c = static_cast<char>(random());
    // Here the build itself ends in a well-formed trailer, which must come back as part of exe and
    // not be stripped along with the new one.
    if (round % 5 == 0) exe += fileWith("", "{}");  // a build that already ends in a trailer
    const LauncherConfig config{randomSite(random)};

    const auto file = AppendConfig(exe, config);
    ASSERT_TRUE(file.has_value());
    const auto split = SplitConfig(*file);
    ASSERT_TRUE(split.has_value()) << split.error().message();
    EXPECT_EQ(split->exe, exe);
    // PrintToString escapes control characters, which would otherwise garble the failure output.
    EXPECT_EQ(split->config, config) << testing::PrintToString(config.Site);
  }
}

TEST(Trailer, ShippedLayout) {
  // The s suffix keeps the bytes after the embedded zero; as a plain C string the build would end
  // there.
  const std::string exe = "MZ\x90\0bare build"s;
  const auto file = AppendConfig(exe, {"https://game.example.net"});
  ASSERT_TRUE(file.has_value());
  // The JSON is 35 bytes long, hence 0x23 in the length field, and 35 + 8 + 8 gives the 51 checked
  // below.
  const std::string trailer = R"({"site":"https://game.example.net"})"
                              "\x23\0\0\0\0\0\0\0MORVANE1"s;
  ASSERT_EQ(trailer.size(), 51u);
  EXPECT_EQ(*file, exe + trailer);
}

TEST(Trailer, ChannelIsWrittenOnlyWhenSet) {
  // The empty string in the middle fills a member that leaves no trace in the JSON, just as the
  // unset channel does in the next check.
  EXPECT_EQ(encodeConfig({"https://g.example", "", "beta"}).value(),
            R"({"site":"https://g.example","channel":"beta"})");
  EXPECT_EQ(encodeConfig({"https://g.example"}).value(), R"({"site":"https://g.example"})");
  const auto file = AppendConfig("exe", {"https://g.example", "", "beta"});
  ASSERT_TRUE(file.has_value());
  const auto split = SplitConfig(*file);
  ASSERT_TRUE(split.has_value()) << split.error().message();
  EXPECT_EQ(split->exe, "exe");
  EXPECT_EQ(split->config, (LauncherConfig{"https://g.example", "", "beta"}));
}

TEST(Trailer, EscapedAmpersand) {
  const auto file = AppendConfig("exe", {"https://a.example/?a=1&b=<2>"});
  ASSERT_TRUE(file.has_value());
  EXPECT_NE(file->find(R"("https://a.example/?a=1\u0026b=\u003c2\u003e")"), std::string::npos);
  const auto split = SplitConfig(*file);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->config.Site, "https://a.example/?a=1&b=<2>");
}

TEST(Trailer, EmptySiteIsStillWritten) { EXPECT_EQ(encodeConfig({}).value(), R"({"site":""})"); }

// The trailer's fixed part takes 16 bytes, so 15 are too few even when they end in the magic.
// okJson has 28 bytes: behind no exe, a length of 29 asks for one byte more than precedes the
// field. The two huge lengths catch a bounds check that wraps when 16 is added or that reads the
// value as signed. A length of 0 passes the bounds check and fails only as JSON.
TEST(Trailer, SplitFailures) {
  const std::string okJson = R"({"site":"https://a.example"})";
  struct Case {
    const char* name;
    std::string file;
    errc code;
    const char* message;  // nullptr: the JSON reader's own text
  } cases[] = {
      {"15 bytes", std::string(15, 'M'), errc::no_trailer, noSettings},
      {"15 bytes ending in the magic", "1234567MORVANE1", errc::no_trailer, noSettings},
      {"empty", "", errc::no_trailer, noSettings},
      {"magic in lower case", lowerMagic(fileWith("exe", okJson)), errc::no_trailer, noSettings},
      {"no magic at all", "just an executable without settings", errc::no_trailer, noSettings},
      {"length L-15", fileWith("", okJson, okJson.size() + 1), errc::damaged_trailer, damaged},
      {"largest length", fileWith("exe", okJson, UINT64_MAX), errc::damaged_trailer, damaged},
      {"top bit set", fileWith("exe", okJson, uint64_t{1} << 63), errc::damaged_trailer, damaged},
      {"16 bytes, empty text", fileWith("", ""), errc::bad_json, nullptr},
      {"stray character after the object", fileWith("exe", okJson + "x"), errc::bad_json, nullptr},
      {"second value", fileWith("exe", okJson + "{}"), errc::bad_json, nullptr},
      {"an array", fileWith("exe", "[]"), errc::bad_json, nullptr},
      {"a text", fileWith("exe", R"("https://a.example")"), errc::bad_json, nullptr},
      {"site a number", fileWith("exe", R"({"site":1})"), errc::bad_json, nullptr},
      {"site an object", fileWith("exe", R"({"site":{}})"), errc::bad_json, nullptr},
      {"site an array", fileWith("exe", R"({"site":["x"]})"), errc::bad_json, nullptr},
      {"site true", fileWith("exe", R"({"Site":true})"), errc::bad_json, nullptr},
      {"cut JSON", fileWith("exe", R"({"site":"https://a.ex)"), errc::bad_json, nullptr},
  };
  for (const auto& c : cases) {
    const auto split = SplitConfig(c.file);
    ASSERT_FALSE(split.has_value()) << c.name;
    EXPECT_TRUE(is(split.error(), c.code)) << c.name << ": " << split.error().message();
    if (c.message != nullptr) {
      EXPECT_EQ(split.error().message(), c.message) << c.name;
    }
    // The JSON refusals too come without a wrapped cause.
    EXPECT_EQ(split.error().cause(), nullptr) << c.name;
  }
}

// Damage anywhere in a stamped file is told apart by where it hit: cut short, the file has
// no trailer; a changed byte of the build leaves the settings as they were; one of the
// settings text is read (leniently) or refused as JSON; one of the length is a damaged
// trailer or a misplaced text; one of the magic leaves no trailer.
TEST(Trailer, DamageIsToldApartByWhereItHit) {
  const std::string site = "https://a.example";
  const std::string good = AppendConfig("exe", {site}).value();
  // With 3 bytes of exe and 28 of JSON, the text ends at 31, the length field at 39 and the file
  // at 47.
  const size_t jsonEnd = good.size() - 16;
  const size_t lengthEnd = good.size() - 8;
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    std::string file = good;
    // Below the file size, so a cut removes at least one byte.
    const size_t at = random() % file.size();
    const bool cut = random() % 3 == 0;
    const char byte = static_cast<char>(random());
    if (cut) {
      file.resize(at);
    } else if (file[at] == byte) {
      // Writing the same byte again is no damage, and the file would rightly split.
      continue;
    } else {
      file[at] = byte;
    }
    SCOPED_TRACE((cut ? "cut at " : "byte changed at ") + std::to_string(at));
    const auto split = SplitConfig(file);
    if (cut || at >= lengthEnd) {
      ASSERT_FALSE(split);
      ASSERT_TRUE(is(split.error(), errc::no_trailer)) << split.error().message();
    } else if (at < 3) {
      ASSERT_TRUE(split) << split.error().message();
      // No check covers the build's bytes, so the changed byte comes back as it is.
      ASSERT_EQ(split->exe, file.substr(0, 3));
      ASSERT_EQ(split->config.Site, site);
    } else if (at < jsonEnd) {
      // A changed letter in the address still parses, and one in the member's name makes it an
      // unknown member, so the site cannot be predicted; only the split point is certain.
      if (split) {
        ASSERT_EQ(split->exe, "exe");
      } else {
        ASSERT_TRUE(is(split.error(), errc::bad_json)) << split.error().message();
      }
    } else {
      // A length of 29 to 31 still fits, but draws bytes of exe into the text; one below 28 starts
      // inside the JSON. Both fail as bad_json, while 32 or more does not fit and is a damaged
      // trailer.
      ASSERT_FALSE(split);
      ASSERT_TRUE(is(split.error(), errc::damaged_trailer) || is(split.error(), errc::bad_json))
          << split.error().message();
    }
  }
}

// Each row must be accepted. Member names match in any letter case and the last match wins; a null
// or absent site reads as empty; an invalid byte such as 0xFF becomes U+FFFD, the bytes EF BF BD.
TEST(Trailer, LenientReading) {
  struct Case {
    const char* name;
    std::string json;
    std::string site;
  } cases[] = {
      {"capitals beside another member", R"({"SITE":"https://a.example","other":[1,{}]})",
       "https://a.example"},
      {"capital first letter", R"({"Site":"https://a.example"})", "https://a.example"},
      {"white space around", " \n{ \"site\" : \"https://a.example\" }\t\r\n", "https://a.example"},
      {"last of repeated members", R"({"site":"https://a.example","site":"https://b.example"})",
       "https://b.example"},
      {"last of members in other letter case",
       R"({"site":"https://a.example","SITE":"https://b.example"})", "https://b.example"},
      {"empty object", "{}", ""},
      {"empty text", R"({"site":""})", ""},
      {"null member", R"({"site":null})", ""},
      {"bare null", "null", ""},
      {"broken UTF-8", "{\"site\":\"https://a\xff.example\"}", "https://a\xEF\xBF\xBD.example"},
  };
  for (const auto& c : cases) {
    const std::string file = fileWith("exe", c.json);
    const auto split = SplitConfig(file);
    ASSERT_TRUE(split.has_value()) << c.name << ": " << split.error().message();
    EXPECT_EQ(split->config.Site, c.site) << c.name;
    EXPECT_EQ(split->exe, "exe") << c.name;
  }
}

// The upper bound of the length: it equals the number of bytes before the field and is still
// accepted, where one more is refused in SplitFailures.
TEST(Trailer, WholeFileIsSettings) {
  const std::string json = R"({"site":"https://a.example"})";
  const auto split = SplitConfig(fileWith("", json));
  ASSERT_TRUE(split.has_value());
  EXPECT_TRUE(split->exe.empty());
  EXPECT_EQ(split->config.Site, "https://a.example");
}

TEST(Trailer, OnlyTheLastTrailerCounts) {
  const std::string first = AppendConfig("exe", {"https://first.example"}).value();
  const std::string nested = AppendConfig(first, {"https://second.example"}).value();
  const auto split = SplitConfig(nested);
  ASSERT_TRUE(split.has_value());
  // The inner trailer stays in exe byte for byte; SplitConfig takes off one layer a call.
  EXPECT_EQ(split->exe, first);
  EXPECT_EQ(split->config.Site, "https://second.example");
}

}  // namespace
}  // namespace morvane
