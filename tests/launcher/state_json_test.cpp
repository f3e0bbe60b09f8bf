// The text that carries a State to the page: one compact JSON object inside one line of
// script, whatever the texts hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launcher/ui/state.hpp"

namespace morvane {
namespace {

State titled(std::string title) {
  State s;
  s.Title = std::move(title);
  return s;
}

State withProgress(double progress) {
  State s;
  s.Progress = progress;
  return s;
}

// Everything but the member under test stays at its zero value, so the expected texts
// show exactly where that member lands.
std::string zeroWith(std::string_view title, std::string_view progress = "0") {
  return std::string(R"({"title":)") + std::string(title) + R"(,"detail":"","progress":)" +
         std::string(progress) + R"(,"version":"","error":false,"canRetry":false,"site":""})";
}

struct Case {
  const char* name;
  State state;
  std::string json;
};

std::vector<Case> cases() {
  State full{.Title = "Скачиваю игру",
             .Detail = "12 из 40",
             .Progress = 0.42,
             .Version = "1.4.2",
             .Error = true,
             .CanRetry = true,
             .Site = "https://play.example"};
  State first = titled("Проверяю обновления");
  first.Progress = -1;
  first.Site = "https://play.example";
  return {
      {"zero state", State{}, zeroWith(R"("")")},
      {"every key in field order", full,
       R"({"title":"Скачиваю игру","detail":"12 из 40","progress":0.42,"version":"1.4.2",)"
       R"("error":true,"canRetry":true,"site":"https://play.example"})"},
      {"first state of a run", first,
       R"({"title":"Проверяю обновления","detail":"","progress":-1,"version":"",)"
       R"("error":false,"canRetry":false,"site":"https://play.example"})"},
      {"quote and backslash", titled(R"(a"b\c)"), zeroWith(R"("a\"b\\c")")},
      {"short control escapes", titled("\b\t\n\f\r"), zeroWith(R"("\b\t\n\f\r")")},
      {"other controls as \\u00xx", titled(std::string("\x00\x01\x1f\x7f", 4)),
       zeroWith("\"\\u0000\\u0001\\u001f\x7f\"")},
      {"markup characters", titled("<b>&</b>"), zeroWith(R"("\u003cb\u003e\u0026\u003c/b\u003e")")},
      {"line and paragraph separators", titled("a\u2028b\u2029c"),
       zeroWith(R"("a\u2028b\u2029c")")},
      {"invalid UTF-8 becomes U+FFFD",
       titled("a\xff"
              "b\xc3"),
       zeroWith("\"a\uFFFDb\uFFFD\"")},
      {"Cyrillic and other text as it is", titled("Ошибка ✓ 😀"), zeroWith("\"Ошибка ✓ 😀\"")},
      {"progress -1", withProgress(-1), zeroWith(R"("")", "-1")},
      {"progress 0.5", withProgress(0.5), zeroWith(R"("")", "0.5")},
      {"progress 1", withProgress(1), zeroWith(R"("")", "1")},
      {"progress 0.123", withProgress(0.123), zeroWith(R"("")", "0.123")},
      {"shortest round trip", withProgress(0.1 + 0.2), zeroWith(R"("")", "0.30000000000000004")},
      {"1e-6 still plain", withProgress(0.000001), zeroWith(R"("")", "0.000001")},
      {"below 1e-6 in exponent form", withProgress(1e-7), zeroWith(R"("")", "1e-7")},
      {"negative small", withProgress(-2.5e-8), zeroWith(R"("")", "-2.5e-8")},
      {"just below 1e21 plain", withProgress(123456789012345678900.0),
       zeroWith(R"("")", "123456789012345680000")},
      {"from 1e21 in exponent form", withProgress(1e21), zeroWith(R"("")", "1e+21")},
  };
}

TEST(StateJson, EncodesEachCaseExactly) {
  for (const Case& c : cases()) {
    EXPECT_EQ(encodePageState(c.state), c.json) << c.name;
  }
}

TEST(StateJson, ReadsBackAsTheSameState) {
  for (const Case& c : cases()) {
    const std::string text = encodePageState(c.state);
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << c.name << ": " << text;
    EXPECT_EQ(parsed.size(), 7u) << c.name;
    EXPECT_EQ(parsed["progress"].get<double>(), c.state.Progress) << c.name;
    EXPECT_EQ(parsed["error"].get<bool>(), c.state.Error) << c.name;
    EXPECT_EQ(parsed["canRetry"].get<bool>(), c.state.CanRetry) << c.name;
    EXPECT_EQ(parsed["version"].get<std::string>(), c.state.Version) << c.name;
  }
}

TEST(StateJson, PushIsOneGuardedLineOfScript) {
  State s = titled("line\nbreak\u2028and\u2029separators\r");
  s.Detail = "</script><script>alert(1)</script>";
  const std::string script = pushScript(s);
  EXPECT_EQ(script, "window.setState && setState(" + encodePageState(s) + ")");
  // A raw line terminator would end the script line inside the string literal.
  for (std::string_view raw : {"\n", "\r", "\u2028", "\u2029", "<"}) {
    EXPECT_EQ(script.find(raw), std::string::npos) << "raw " << raw;
  }
}

}  // namespace
}  // namespace morvane
