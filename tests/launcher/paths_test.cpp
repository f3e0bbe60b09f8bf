// Where the launcher lives.
#include "launcher/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/scoped_env.hpp"

namespace morvane {
namespace {

TEST(DefaultPaths, TakesTheHomeFromTheOverrideOrTheUsersDataFolder) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  const struct {
    const char* override;
    const char* xdg;
    const char* home;
    paths expected;
  } cases[] = {
      // An absolute override is only cleaned; the rest is joined.
      {"/tmp/m home/",
       "/ignored",
       "/ignored",
       {"/tmp/m home", "/tmp/m home/MorvaneLauncher", "/tmp/m home/Game",
        "/tmp/m home/launcher.log"}},
      // A relative override is made absolute against the current folder.
      {"rel//дом",
       "",
       "",
       {here + "/rel/дом", here + "/rel/дом/MorvaneLauncher", here + "/rel/дом/Game",
        here + "/rel/дом/launcher.log"}},
      {"",
       "/xdg",
       "/home/u",
       {"/xdg/Morvane", "/xdg/Morvane/MorvaneLauncher", "/xdg/Morvane/Game",
        "/xdg/Morvane/launcher.log"}},
      {"",
       "",
       "/home/u",
       {"/home/u/.local/share/Morvane", "/home/u/.local/share/Morvane/MorvaneLauncher",
        "/home/u/.local/share/Morvane/Game", "/home/u/.local/share/Morvane/launcher.log"}},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set("MORVANE_LAUNCHER_HOME", c.override).set("XDG_DATA_HOME", c.xdg).set("HOME", c.home);
    const auto p = defaultPaths();
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, c.expected) << "override " << c.override << ", xdg " << c.xdg;
  }
}

TEST(DefaultPaths, FailsWhenNoHomeCanBeFound) {
  test::ScopedEnv env;
  env.set("MORVANE_LAUNCHER_HOME", "").set("XDG_DATA_HOME", "").unset("HOME");
  const auto p = defaultPaths();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "HOME is not set");
}

}  // namespace
}  // namespace morvane
