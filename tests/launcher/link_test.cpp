// Which argument is the "morvane://" link.
#include "launcher/link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

// The prefix has to open the argument with both slashes in place, so a leading space, a leading
// letter or backslashes rule it out. The link comes back in its given case. Later arguments that
// don't match leave an earlier link standing, and no match at all gives an empty string.
TEST(ChooseLink, TakesTheLastArgumentThatStartsWithThePrefixInAnyCase) {
  const struct {
    std::vector<std::string> args;
    std::string link;
  } cases[] = {
      {{}, ""},
      {{"--verbose"}, ""},
      {{"morvane://play?s=1"}, "morvane://play?s=1"},
      {{"morvane://a", "MORVANE://B"}, "MORVANE://B"},
      {{"MorVane://X", "other"}, "MorVane://X"},
      {{"morvane://"}, "morvane://"},
      {{"morvane:/"}, ""},
      {{"morvane:/play"}, ""},
      {{" morvane://play"}, ""},
      {{"xmorvane://play"}, ""},
      {{"morvane:\\\\play"}, ""},
      {{"morvane://first", "", "morvane:/not"}, "morvane://first"},
      {{"morvane://игра?имя=Игрок"}, "morvane://игра?имя=Игрок"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseLink(c.args), c.link) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace morvane
