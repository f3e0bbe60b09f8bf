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

struct Case {
  const char* name;
  State state;
  std::string json;
};

// How each kind of text and number is written is the JSON writer's, tested on its own;
// here what the state adds: its members, their names and order, and every text member
// going through the writer.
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
  State escaped = titled("a\"b");
  escaped.Detail = "</script>";
  escaped.Progress = 1;
  escaped.Version = "1\n2";
  escaped.Site = "https://x\u2028y";
  return {
      {"zero state", State{},
       R"({"title":"","detail":"","progress":0,"version":"","error":false,"canRetry":false,)"
       R"("site":""})"},
      {"every key in field order", full,
       R"({"title":"Скачиваю игру","detail":"12 из 40","progress":0.42,"version":"1.4.2",)"
       R"("error":true,"canRetry":true,"site":"https://play.example"})"},
      {"first state of a run", first,
       R"({"title":"Проверяю обновления","detail":"","progress":-1,"version":"",)"
       R"("error":false,"canRetry":false,"site":"https://play.example"})"},
      {"every text member escaped", escaped,
       R"({"title":"a\"b","detail":"\u003c/script\u003e","progress":1,"version":"1\n2",)"
       R"("error":false,"canRetry":false,"site":"https://x\u2028y"})"},
  };
}

// The exact text, which a JSON reader takes back as the same state.
TEST(StateJson, EncodesEachCaseExactlyAndReadsBackAsTheSameState) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = encodePageState(c.state);
    EXPECT_EQ(text, c.json);
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed.size(), 7u);
    EXPECT_EQ(parsed["title"].get<std::string>(), c.state.Title);
    EXPECT_EQ(parsed["detail"].get<std::string>(), c.state.Detail);
    EXPECT_EQ(parsed["progress"].get<double>(), c.state.Progress);
    EXPECT_EQ(parsed["version"].get<std::string>(), c.state.Version);
    EXPECT_EQ(parsed["error"].get<bool>(), c.state.Error);
    EXPECT_EQ(parsed["canRetry"].get<bool>(), c.state.CanRetry);
    EXPECT_EQ(parsed["site"].get<std::string>(), c.state.Site);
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
