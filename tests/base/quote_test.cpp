// How text from outside is made fit for a message: quoted in full, or as a short excerpt.
#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

using namespace std::string_literals;

TEST(Quoted, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"bin/game.exe", R"("bin/game.exe")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1f\x7f"s + "\0"s, R"("\x01\x1f\x7f\x00")"},
      {"Данные/файл.pak", "\"Данные/файл.pak\""},
      {"<&>", "\"<&>\""},
      {"a\xff"
       "b",
       R"("a\xffb")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\u2028\u2029\u0085", R"("\u2028\u2029\u0085")"},
      {"\u00a0€😀", "\"\u00a0€😀\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(morvane::quoted(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(Excerpt, KeepsShortTextAndCutsLongTextAtACharacter) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"Service Unavailable", 200, "Service Unavailable"},
      {"", 200, ""},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef..."},
      {"a\nb\x1b[2J", 200, R"(a\nb\x1b[2J)"},
      {"\0\0"s, 200, R"(\x00\x00)"},
      {"ab\xff", 200, R"(ab\xff)"},
      // "жжж" is three characters of two bytes each: a cut after 3 bytes keeps one.
      {"жжж", 3, "ж..."},
      {"ж€", 4, "ж..."},
      {"€€", 3, "€..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excerpt(c.in, c.max), c.out) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(quotedExcerpt("a\"b"), R"("a\"b")");
}

TEST(Excerpt, NoServerTextGrowsAMessagePastTheBound) {
  // Every byte escaped takes four characters: the bound on the source bounds the result.
  const std::string flood(10 << 20, '\x01');
  const std::string cut = excerpt(flood);
  EXPECT_EQ(cut.size(), excerptBytes * 4 + 3);
  EXPECT_TRUE(cut.ends_with("\\x01..."));
  EXPECT_EQ(cut.find('\x01'), std::string::npos);
}

}  // namespace
}  // namespace morvane
