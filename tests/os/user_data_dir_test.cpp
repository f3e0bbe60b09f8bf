// Where the launcher's home and its own file are found.
#include <gtest/gtest.h>

#include <string>

#include "os/os.hpp"
#include "tests/support/scoped_env.hpp"

namespace morvane {
namespace {

TEST(UserDataDir, FollowsTheXdgRules) {
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg"},
      {"/data/xdg/", "", "/data/xdg/"},
      {"", "/home/u", "/home/u/.local/share"},
      {"", "/home/u/", "/home/u/.local/share"},
      {"", "/home/дом игрока", "/home/дом игрока/.local/share"},
      // A relative value is not a base folder at all: it would move with the working folder.
      {"data", "/home/u", "/home/u/.local/share"},
      {"./data", "/home/u", "/home/u/.local/share"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set("XDG_DATA_HOME", c.xdg).set("HOME", c.home);
    const auto dir = os::userDataDir();
    ASSERT_TRUE(dir) << c.xdg << " | " << c.home;
    EXPECT_EQ(*dir, c.expected);
  }
}

TEST(ExecutablePath, NamesTheRunningProgram) {
  const auto path = os::executablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->front(), '/');
  EXPECT_TRUE(path->ends_with("/os_tests")) << *path;
  const auto info = os::statFile(*path);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isRegular);
}

}  // namespace
}  // namespace morvane
