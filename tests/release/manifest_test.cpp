/*
 * Fixes how a manifest is read, checked and written: which paths and digests are accepted, what
 * decodeManifest forgives or refuses, and the exact bytes encodeManifest produces. Reading and
 * judging are separate steps, so a body can decode well and still be refused by checkReleaseRule.
 * Much of this is tables of inputs with their results; two tests add random input from fixed
 * seeds, so a failure can be repeated. Decoded manifests are compared member by member through
 * expectSame, and the encoding tests share the manifest made by sample().
 */
#include "release/manifest.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "release/messages.hpp"
#include "release/release_rule.hpp"

namespace morvane {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// Only the shape of a digest matters in these tests: 64 lower-case hex digits. The round brackets
// are needed, since std::string{64, 'a'} would be the two characters "@a".
const std::string hashA(64, 'a');
// The sixteen hex digits four times over, so each digit ValidHash has to accept occurs in it.
const std::string hashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Compares each member on its own so that a failure names the one that differs. A member added to
// Manifest has to be added here too, or the decoding and round-trip tests will not notice when it
// is lost.
void expectSame(const Manifest& got, const Manifest& want, const std::string& label) {
  EXPECT_EQ(got.Version, want.Version) << label;
  EXPECT_EQ(got.PublishedAt, want.PublishedAt) << label;
  EXPECT_EQ(got.Channel, want.Channel) << label;
  EXPECT_EQ(got.Executable, want.Executable) << label;
  EXPECT_EQ(got.Files, want.Files) << label;
  EXPECT_EQ(got.Launcher, want.Launcher) << label;
  EXPECT_EQ(got.Packs, want.Packs) << label;
}

// The rows mark the edges of the rule. Dots are refused only when a whole part is "." or "..", so
// "..." and "..game" pass. The names the updater keeps for itself are refused in any letter case,
// at any depth and, for the record, with a ".tmp-" ending; a longer name such as ".download.txt"
// or ".morvane-install.json.bak" is an ordinary file.
TEST(ValidPath, Table) {
  struct Case {
    // A std::string because two rows hold a NUL. With the s suffix on those literals the text
    // after the NUL is kept; as a plain C string "data/x\0.txt" would shrink to "data/x" and test
    // something else.
    std::string path;
    bool ok;
  } cases[] = {
      {"game.exe", true},
      {"bin/game.exe", true},
      {"data/...", true},
      {"..game", true},
      {"a/.b", true},
      {"Данные/файл.pak", true},
      {"a b/c d", true},
      {"a b/c\td", false},
      {"data/x\0.txt"s, false},
      {"..\0/x"s, false},
      {"a\x1f", false},
      {"a\x7f", false},
      {"new\nline", false},
      {"\x80\xff", true},  // bytes above ASCII are not examined
      {"a\xc2\x85"
       "b",
       false},             // U+0085, a control character of Latin-1
      {"\xc2\xa0", true},  // U+00A0, a blank
      {".download", false},
      {".download/x", false},
      {".DOWNLOAD/x", false},
      {".morvane-install.json", false},
      {".Morvane-Install.JSON", false},
      {"data/.download/x", false},
      {"data/.morvane-install.json", false},
      {".morvane-install.json/x", false},
      {"data/.Download", false},
      {".morvane-install.json.tmp-4242", false},
      {"..morvane-install.json.tmp-4242", false},
      {"data/..MORVANE-INSTALL.JSON.TMP-1", false},
      {".downloads/x", true},
      {".download.txt", true},
      {".morvane-install.json.bak", true},
      {"..morvane-install.json", true},
      {"", false},
      {"bin\\game.exe", false},
      {"/bin/game.exe", false},
      {"C:/game.exe", false},
      {"c:game.exe", false},
      {"bin//game.exe", false},
      {"bin/", false},
      {"./game.exe", false},
      {"bin/./game.exe", false},
      {"bin/../game.exe", false},
      {"a/b/..", false},
      {".", false},
      {"../game.exe", false},
      {"..", false},
      {"a/..", false},
      {"a/.", false},
      {"/", false},
      {"a:b", false},
      {"a/b:c", false},
      {"a\\b", false},
      {".../x", true},
      {"a/..b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidPath(c.path), c.ok) << '"' << c.path << '"';
  }
}

// Whatever a manifest holds: a path the rule accepts, joined to the game folder, stays
// inside it as it is (nothing in it climbs out or is undone by cleaning) and holds no
// control character, separator of another system or drive mark.
TEST(ValidPath, NoAcceptedPathLeavesTheGameFolder) {
  // A fixed seed, and the standard fixes what mt19937 yields, so each run tries the same paths.
  std::mt19937 random(2024);
  // '.' and '/' stand twice to make "..", "./" and "//" more frequent. The list is made of single
  // characters and has no closing NUL, so sizeof gives exactly its 10 entries, the NUL among them
  // being a deliberate one.
  static constexpr char alphabet[] = {'a', 'b', '.', '.', '/', '/', '\\', ':', '\0', '\x7f'};
  int accepted = 0;
  for (int round = 0; round < 50000; ++round) {
    // Lengths run from 0 to 8; the blanks are placeholders that the next line overwrites.
    std::string path(random() % 9, ' ');
    for (char& c : path) c = alphabet[random() % sizeof alphabet];
    if (!ValidPath(path)) continue;
    ++accepted;
    // Cleaning must change nothing. Had "a/../b" been accepted, "game/a/../b" would come back as
    // "game/b" and differ; "game/.." would come back as ".".
    ASSERT_EQ(cleanSlashPath("game/" + path), "game/" + path) << '"' << path << '"';
    // The s suffix matters: without it the set would end at the NUL, and neither NUL nor 0x7f
    // would be looked for.
    ASSERT_EQ(path.find_first_of("\\:\0\x7f"s), std::string::npos) << '"' << path << '"';
  }
  // Guards against an empty success: a rule that refused everything would pass the loop without
  // one check being made.
  EXPECT_GT(accepted, 1000) << "the texts tried hold enough paths to say anything";
}

// The rules behind the rows: an empty result is written ".", a ".." takes away the part before it,
// and one with nothing left to take is kept in a relative path but dropped at the root. In
// "abc/def/../../../ghi/jkl/../../../mno" the first three ".." remove def and abc and leave one
// "..", the next three do the same to jkl and ghi, and the result is "../../mno".
TEST(CleanSlashPath, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"//abc//", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"/..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanSlashPath(c.in), c.out) << '"' << c.in << '"';
}

// Several bad rows are still 64 characters long, such as a newline in front of 63 digits, so the
// length alone cannot refuse them and the characters have to be examined.
TEST(ValidHash, Table) {
  struct Case {
    std::string digest;
    bool ok;
  } cases[] = {
      {hashA, true},
      {hashB, true},
      {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},
      {hashB.substr(1), false},
      {hashB + "0", false},
      {hashB + "\n", false},
      {"\n" + hashB.substr(1), false},
      {hashB.substr(0, 63) + "g", false},
      {hashB.substr(0, 63) + " ", false},
      {hashB.substr(0, 63) + "\0"s, false},
      {"", false},
  };
  for (const auto& c : cases) {
    // PrintToString writes a newline or NUL in escaped form, which keeps the failing row readable.
    EXPECT_EQ(ValidHash(c.digest), c.ok) << testing::PrintToString(c.digest);
  }
}

TEST(Manifest, SizeSumsTheFilesOnly) {
  Manifest m;
  EXPECT_EQ(m.Size(), 0);
  m.Files = {{"a", 5, hashA}, {"b", 7, hashA}, {"c", -2, hashA}};
  m.Launcher = File{"launcher", 1000, hashB};
  // 5 + 7 - 2: a negative size is added as it stands, and the launcher's 1000 bytes are not part
  // of the sum.
  EXPECT_EQ(m.Size(), 10);
  constexpr int64_t largest = std::numeric_limits<int64_t>::max();
  m.Files = {{"a", largest, hashA}, {"b", 1, hashA}};
  // The sum stops at the largest int64_t. Adding 1 in plain signed arithmetic would overflow,
  // which C++ leaves undefined.
  EXPECT_EQ(m.Size(), largest);
}

TEST(DecodeManifest, Lenient) {
  // The second size is the largest int64_t, 9223372036854775807. A reader that went through double
  // would round it to 2^63, so the row also shows that integers are read exactly.
  const std::string full =
      R"({"version":"1.2.3","publishedAt":"2024-03-05T07:08:09.5Z",
      "executable":"bin/game.exe",
      "files":[{"path":"bin/game.exe","size":100,"sha256":")" +
      hashA + R"("},{"path":"data/a.pak","size":9223372036854775807,"sha256":")" + hashB + R"("}],
      "launcher":{"path":"MorvaneLauncher.exe","size":42,"sha256":")" +
      hashB + R"("}})";
  Manifest fullManifest;
  fullManifest.Version = "1.2.3";
  // The ".5" of the text is half a second, so fractions have to survive the reading.
  fullManifest.PublishedAt = sys_days(2024y / 3 / 5) + 7h + 8min + 9s + 500ms;
  fullManifest.Executable = "bin/game.exe";
  fullManifest.Files = {{"bin/game.exe", 100, hashA},
                        {"data/a.pak", std::numeric_limits<int64_t>::max(), hashB}};
  fullManifest.Launcher = File{"MorvaneLauncher.exe", 42, hashB};

  Manifest versionOnly;
  versionOnly.Version = "1";
  // The size -5 and the digest "h" could belong to no real file. The decoder takes them all the
  // same: it looks at the kind of a value, not at its sense.
  Manifest oneFile;
  oneFile.Executable = "a";
  oneFile.Files = {{"a", -5, "h"}};

  // When names repeat, the exact spelling wins over other letter cases wherever it stands, and
  // among equals the last one counts. The kind is checked for the chosen member alone, so
  // {"version":"1","Version":2} is fine. Reading stops after the first whole value, which is why
  // garbage behind it does no harm.
  struct Case {
    const char* name;
    std::string body;
    Manifest want;
  } cases[] = {
      {"every member", full, fullManifest},
      {"trailing text", full + " and then some \xff garbage", fullManifest},
      {"a second value", full + full, fullManifest},
      {"white space around", "\n\t " + full + "\r\n", fullManifest},
      {"null", "null", {}},
      {"null with text after it", "null, whatever", {}},
      {"empty object", "{}", {}},
      {"null members",
       R"({"version":null,"publishedAt":null,"executable":null,"files":null,"launcher":null})",
       {}},
      {"other letter case",
       R"({"VERSION":"1","Files":[{"PATH":"a","Size":-5,"Sha256":"h"}],"eXecutable":"a"})",
       [&] {
         Manifest m = oneFile;
         m.Version = "1";
         return m;
       }()},
      {"exact name preferred after", R"({"Version":"x","version":"1"})", versionOnly},
      {"exact name preferred before", R"({"version":"1","VERSION":"x"})", versionOnly},
      {"last of repeated members", R"({"version":"0","version":"1"})", versionOnly},
      {"last of letter-case matches", R"({"VERSION":"x","Version":"y","VERSION":"1"})",
       versionOnly},
      {"a repeated member replaces a wrong kind", R"({"version":2,"version":"1"})", versionOnly},
      {"a wrong kind that is not chosen", R"({"version":"1","Version":2})", versionOnly},
      {"a repeated size replaces a fraction",
       R"({"executable":"a","files":[{"path":"a","size":1.5,"size":-5,"sha256":"h"}]})", oneFile},
      {"a repeated list replaces the first",
       R"({"executable":"a","files":[{"path":"b"},7],"files":[{"path":"a","size":-5,"sha256":"h"}]})",
       oneFile},
      {"deep members skipped",
       R"({"extra":[[[{"version":[1,{"b":null}]}]]],"version":"1","x":{"files":{"y":[]}}})",
       versionOnly},
      {"extra members",
       R"({"version":"1","extra":{"deep":[1,{"files":2}]},"release":"beta","size":1.5})",
       versionOnly},
      {"extra members in a file",
       R"({"executable":"a","files":[{"path":"a","size":-5,"sha256":"h","mode":"0755"}]})",
       oneFile},
      {"null file entry", R"({"files":[null]})",
       [] {
         // A null entry is not dropped: it stands in the list as a File with default members, so
         // the entries after it would keep their index.
         Manifest m;
         m.Files.resize(1);
         return m;
       }()},
      {"packs", R"({"packs":[")" + hashA + R"(",null,"x"],"Packs":7})",
       [] {
         // A null pack becomes an empty text in its place. "Packs":7 is of the wrong kind but
         // loses to the exact "packs", so it is passed over.
         Manifest m;
         m.Packs = {hashA, "", "x"};
         return m;
       }()},
      {"null packs", R"({"packs":null})", {}},
      {"empty launcher", R"({"launcher":{}})",
       [] {
         // An empty object gives a launcher with default members, which differs from a null or
         // absent one: those leave Launcher unset.
         Manifest m;
         m.Launcher = File{};
         return m;
       }()},
      {"broken UTF-8 in a text", "{\"version\":\"1\xff\"}",
       [] {
         // The broken byte 0xff is replaced by U+FFFD, in UTF-8 the three bytes EF BF BD, and does
         // not fail the body.
         Manifest m;
         m.Version = "1\xEF\xBF\xBD";
         return m;
       }()},
      {"smallest size", R"({"files":[{"size":-9223372036854775808}]})",
       [] {
         // Taken from numeric_limits because -9223372036854775808 cannot be written as a literal:
         // C++ reads the digits first, and they are one past the largest int64_t.
         Manifest m;
         m.Files = {{"", std::numeric_limits<int64_t>::min(), ""}};
         return m;
       }()},
  };
  for (const auto& c : cases) {
    const auto m = decodeManifest(c.body);
    // Stops here on a failure, since the next line dereferences the result.
    ASSERT_TRUE(m.has_value()) << c.name << ": " << m.error().message();
    expectSame(*m, c.want, c.name);
  }
}

// One bad member refuses the whole body, however good the members before it are. A size must be
// written as a plain integer: 1.0 and 1e3 are refused although their values are whole. The range
// rows lie one past each edge, at 2^63, at 2^64 and one below the smallest int64_t.
TEST(DecodeManifest, WrongKindsFailTheWhole) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty body", ""},
      {"white space only", " \n "},
      {"cut short", R"({"version":"1",)"},
      {"an array", "[]"},
      {"a text", R"("manifest")"},
      {"a number", "1"},
      {"size with a fraction", R"({"files":[{"path":"a","size":1.5}]})"},
      {"size with an exponent", R"({"files":[{"size":1e3}]})"},
      {"size written 1.0", R"({"files":[{"size":1.0}]})"},
      {"size past int64", R"({"files":[{"size":9223372036854775808}]})"},
      {"size past uint64", R"({"files":[{"size":18446744073709551616}]})"},
      {"size below int64", R"({"files":[{"size":-9223372036854775809}]})"},
      {"size as text", R"({"files":[{"size":"1"}]})"},
      {"launcher size with a fraction", R"({"launcher":{"size":0.5}})"},
      {"publishedAt a number", R"({"publishedAt":1709622489})"},
      {"publishedAt not RFC 3339", R"({"publishedAt":"2024-03-05 07:08:09"})"},
      {"version a number", R"({"version":1})"},
      {"channel a number", R"({"channel":1})"},
      {"executable true", R"({"executable":true})"},
      {"files an object", R"({"files":{"path":"a"}})"},
      {"file entry a text", R"({"files":["a"]})"},
      {"path an array", R"({"files":[{"path":["a"]}]})"},
      {"sha256 a number", R"({"files":[{"sha256":1}]})"},
      {"launcher an array", R"({"launcher":[]})"},
      {"wrong kind after good members", R"({"version":"1","executable":"a","files":7})"},
      {"exact member of the wrong kind", R"({"Version":"1","version":2})"},
      {"last member of the wrong kind", R"({"version":"1","version":2})"},
      {"path an object", R"({"files":[{"path":{"x":1}}]})"},
      {"entry an array", R"({"files":[[1]]})"},
      {"launcher size an array", R"({"launcher":{"size":[1]}})"},
      {"launcher a text", R"({"launcher":"x"})"},
      {"files a text", R"({"files":"a"})"},
      {"publishedAt an object", R"({"publishedAt":{}})"},
      {"packs a text", R"({"packs":"a"})"},
      {"a pack a number", R"({"packs":["a",1]})"},
      {"a pack an object", R"({"packs":[{"sha256":"a"}]})"},
      {"a pack an array", R"({"packs":[["a"]]})"},
      {"syntax error after a wrong kind", R"({"version":1,"files":[)"},
  };
  for (const auto& c : cases) {
    const auto m = decodeManifest(c.body);
    ASSERT_FALSE(m.has_value()) << c.name;
    EXPECT_TRUE(is(m.error(), errc::bad_json)) << c.name << ": " << m.error().message();
  }
}

// Damaged bodies of every sort end in a success or in the reader's error, nothing else;
// run under the sanitizers this also shows that no byte outside the body is read.
TEST(DecodeManifest, DamagedBodiesGiveAnErrorOrAManifest) {
  // Starts from a sound manifest with twenty files, so the random edits hit texts, numbers and
  // structure alike.
  Manifest m;
  m.Executable = "bin/game.exe";
  for (int i = 0; i < 20; ++i) m.Files.push_back({"data/f" + std::to_string(i), i, hashA});
  m.Launcher = File{"launcher", 1, hashB};
  // The indented form adds many blanks, which gives the edits places where damage may do no harm.
  const std::string good = encodeManifest(m, true).value();
  // Characters with a meaning in JSON, parts of numbers and literals, and bytes that break UTF-8
  // or end a C string. A random byte from the full range would seldom touch the grammar.
  static constexpr char interesting[] = {'{', '}', '[', ']', '"', '\\',   ':',    ',',   'n',
                                         '1', '.', 'e', '-', ' ', '\xff', '\xc3', '\x00'};
  std::mt19937 random(99);
  int decodedCount = 0;
  int refusedCount = 0;
  for (int round = 0; round < 3000; ++round) {
    // A fresh copy for the round, so damage does not pile up from one body to the next.
    std::string body = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % body.size();
      switch (random() % 4) {
        case 0:
          body[at] = interesting[random() % sizeof interesting];
          break;
        case 1:
          // Removes one to eight bytes; near the end erase stops at the last byte.
          body.erase(at, 1 + random() % 8);
          break;
        case 2:
          body.insert(at, 1, interesting[random() % sizeof interesting]);
          break;
        default:
          // Cuts the body off at this point. If `at` is 0 nothing is left, which the line after
          // the switch puts right.
          body.resize(at);
          break;
      }
      // The next edit takes a remainder by body.size(), which must not be zero.
      if (body.empty()) body = "{";
    }
    const auto decoded = decodeManifest(body);
    if (!decoded) {
      ASSERT_TRUE(is(decoded.error(), errc::bad_json)) << decoded.error().message();
      ++refusedCount;
      continue;
    }
    ++decodedCount;
    // What still decodes goes on to the release rule, which may accept it or refuse it with
    // bad_manifest. No other error is allowed.
    const auto valid = checkReleaseRule(*decoded);
    if (!valid) {
      ASSERT_TRUE(is(valid.error(), errc::bad_manifest)) << valid.error().message();
    }
  }
  // Both ways out were taken, so the damage was neither always fatal nor always harmless.
  EXPECT_GT(decodedCount, 100);
  EXPECT_GT(refusedCount, 100);
}

TEST(DecodeManifest, ErrorsNameTheMember) {
  // Entries are counted from 0, so the fraction in the second one is reported as files[1].size.
  const auto m = decodeManifest(R"({"files":[{},{"path":"b","size":1.5}]})");
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(m.error().message().find("files[1].size"), std::string::npos) << m.error().message();
  // The launcher and the first file hold good members, so the reported name has to come from the
  // member that failed and not from one read earlier.
  const auto afterLauncher =
      decodeManifest(R"({"launcher":{"size":1},"files":[{"size":2},{"sha256":3}]})");
  ASSERT_FALSE(afterLauncher.has_value());
  EXPECT_NE(afterLauncher.error().message().find("files[1].sha256"), std::string::npos)
      << afterLauncher.error().message();
  const auto launcher = decodeManifest(R"({"launcher":{"size":"1"}})");
  ASSERT_FALSE(launcher.has_value());
  EXPECT_NE(launcher.error().message().find("launcher.size"), std::string::npos)
      << launcher.error().message();
  const auto empty = decodeManifest("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().message().find("end of input"), std::string::npos)
      << empty.error().message();
}

// Both bodies decode to a manifest with nothing in it, so the refusal falls to the release rule.
// The message is compared whole, which shows that the executable is what it complains about first.
TEST(ReleaseRule, EmptyAndNullBodiesNameTheExecutable) {
  for (const char* body : {"{}", "null"}) {
    const auto m = decodeManifest(body);
    ASSERT_TRUE(m.has_value()) << body;
    const auto status = checkReleaseRule(*m);
    ASSERT_FALSE(status.has_value()) << body;
    EXPECT_TRUE(is(status.error(), ReleaseMessage::strangeExecutable)) << body;
    EXPECT_EQ(status.error().message(), release_messages::strangeExecutable("").text);
  }
}

Manifest sample() {
  Manifest m;
  m.Version = "1.0 <beta>";
  m.PublishedAt = sys_days(2024y / 3 / 5) + 7h + 8min + 9s + 123456700ns;
  m.Channel = "beta";
  m.Executable = "bin/game.exe";
  m.Files = {{"bin/game.exe", 100, hashA}, {"Данные/a&b.pak", 0, hashB}};
  m.Launcher = File{"MorvaneLauncher.exe", 42, hashB};
  return m;
}

TEST(EncodeManifest, Compact) {
  const auto text = encodeManifest(sample(), false);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(
      *text,
      R"({"version":"1.0 \u003cbeta\u003e","publishedAt":"2024-03-05T07:08:09.1234567Z",)"
      R"("channel":"beta","executable":"bin/game.exe","files":[{"path":"bin/game.exe","size":100,)"
      R"("sha256":")" +
          hashA +
          R"("},{"path":"Данные/a\u0026b.pak","size":0,)"
          R"("sha256":")" +
          hashB +
          R"("}],"launcher":{"path":"MorvaneLauncher.exe",)"
          R"("size":42,"sha256":")" +
          hashB + R"("}})");
}

TEST(EncodeManifest, Indented) {
  Manifest m = sample();
  // Keeps only the first file, so the expected text stays short and the Cyrillic path is left to
  // the compact test.
  m.Files.resize(1);
  const auto text = encodeManifest(m, true);
  ASSERT_TRUE(text.has_value());
  // Two blanks for each level, one member to a line, and no newline after the last brace.
  EXPECT_EQ(*text,
            "{\n"
            "  \"version\": \"1.0 \\u003cbeta\\u003e\",\n"
            "  \"publishedAt\": \"2024-03-05T07:08:09.1234567Z\",\n"
            "  \"channel\": \"beta\",\n"
            "  \"executable\": \"bin/game.exe\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"bin/game.exe\",\n"
            "      \"size\": 100,\n"
            "      \"sha256\": \"" +
                hashA +
                "\"\n"
                "    }\n"
                "  ],\n"
                "  \"launcher\": {\n"
                "    \"path\": \"MorvaneLauncher.exe\",\n"
                "    \"size\": 42,\n"
                "    \"sha256\": \"" +
                hashB +
                "\"\n"
                "  }\n"
                "}");
}

// An empty file list is still written, as "[]" and on one line even when indented, while a
// launcher that is not set and an empty pack list leave no member behind. A time that was not set
// is the start of 1970.
TEST(EncodeManifest, NoLauncherAndNoFiles) {
  Manifest m;
  m.Executable = "game.exe";
  EXPECT_EQ(
      encodeManifest(m, false).value(),
      R"({"version":"","publishedAt":"1970-01-01T00:00:00Z","channel":"","executable":"game.exe",)"
      R"("files":[]})");
  EXPECT_EQ(encodeManifest(m, true).value(),
            "{\n  \"version\": \"\",\n  \"publishedAt\": \"1970-01-01T00:00:00Z\",\n"
            "  \"channel\": \"\",\n  \"executable\": \"game.exe\",\n  \"files\": []\n}");
}

TEST(EncodeManifest, PacksFollowEveryOtherMember) {
  Manifest m;
  m.Executable = "game.exe";
  m.Packs = {hashA, hashB};
  EXPECT_EQ(
      encodeManifest(m, false).value(),
      R"({"version":"","publishedAt":"1970-01-01T00:00:00Z","channel":"","executable":"game.exe",)"
      R"("files":[],"packs":[")" +
          hashA + R"(",")" + hashB + R"("]})");
  // One pack is enough to show the indented list: the text stands on its own line, one level
  // deeper than "packs".
  m.Packs.resize(1);
  EXPECT_EQ(encodeManifest(m, true).value(),
            "{\n  \"version\": \"\",\n  \"publishedAt\": \"1970-01-01T00:00:00Z\",\n"
            "  \"channel\": \"\",\n  \"executable\": \"game.exe\",\n  \"files\": [],\n"
            "  \"packs\": [\n    \"" +
                hashA + "\"\n  ]\n}");
}

TEST(EncodeManifest, ReadsBack) {
  Manifest withPacks = sample();
  // Deliberately not in sorted order, so writing or reading that sorted the packs would be caught.
  withPacks.Packs = {hashB, hashA};
  // Covers both shapes of manifest in both layouts, four round trips in all. Unlike the tests with
  // fixed texts, this one shows that the escapes and the fraction of a second come back as the
  // values they stood for.
  for (const Manifest& m : {sample(), withPacks}) {
    for (bool indent : {false, true}) {
      const auto text = encodeManifest(m, indent);
      ASSERT_TRUE(text.has_value());
      const auto back = decodeManifest(*text);
      ASSERT_TRUE(back.has_value()) << back.error().message();
      expectSame(
          *back, m,
          std::string(indent ? "indented" : "compact") + (m.Packs.empty() ? "" : " with packs"));
    }
  }
}
}  // namespace
}  // namespace morvane
