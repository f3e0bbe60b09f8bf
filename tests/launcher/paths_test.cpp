// Where the launcher lives.
#include "launcher/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/scoped_env.hpp"

namespace morvane {
namespace {

std::string currentFolder() {
  const auto text = std::filesystem::current_path().u8string();
  return std::string(text.begin(), text.end());
}

// The home and the three places inside it, `sep` between the elements.
paths under(const std::string& root, const std::string& launcher, char sep) {
  return {root, root + sep + launcher, root + sep + "Game", root + sep + "launcher.log"};
}

struct HomeCase {
  std::string override;
  // The user's data folder as the platform's variables give it (nothing: unset).
  std::vector<std::pair<const char*, std::optional<std::string>>> dataVariables;
  // The paths, or the error's message when no home can be found.
  std::variant<paths, std::string> expected;
};

#ifdef _WIN32
std::vector<HomeCase> homeCases() {
  const std::string here = currentFolder();
  const char* exe = "MorvaneLauncher.exe";
  return {
      // An absolute override is only cleaned; the rest is joined.
      {"C:\\m home\\", {{"LOCALAPPDATA", "C:\\ignored"}}, under("C:\\m home", exe, '\\')},
      // A network home keeps the two backslashes that make it one.
      {"\\\\server\\share\\m", {{"LOCALAPPDATA", ""}}, under("\\\\server\\share\\m", exe, '\\')},
      // A relative override is made absolute against the current folder.
      {"rel\\\\дом", {{"LOCALAPPDATA", ""}}, under(here + "\\rel\\дом", exe, '\\')},
      {"",
       {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}},
       under("C:\\Users\\u\\AppData\\Local\\Morvane", exe, '\\')},
      {"", {{"LOCALAPPDATA", std::nullopt}}, "LOCALAPPDATA is not set"},
  };
}
#else
std::vector<HomeCase> homeCases() {
  const std::string here = currentFolder();
  const char* exe = "MorvaneLauncher";
  return {
      // An absolute override is only cleaned; the rest is joined.
      {"/tmp/m home/",
       {{"XDG_DATA_HOME", "/ignored"}, {"HOME", "/ignored"}},
       under("/tmp/m home", exe, '/')},
      // A relative override is made absolute against the current folder.
      {"rel//дом", {{"XDG_DATA_HOME", ""}, {"HOME", ""}}, under(here + "/rel/дом", exe, '/')},
      {"", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, under("/xdg/Morvane", exe, '/')},
      {"",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
       under("/home/u/.local/share/Morvane", exe, '/')},
      {"", {{"XDG_DATA_HOME", ""}, {"HOME", std::nullopt}}, "HOME is not set"},
  };
}
#endif

TEST(DefaultPaths, TakesTheHomeFromTheOverrideOrTheUsersDataFolder) {
  for (const auto& c : homeCases()) {
    test::ScopedEnv env;
    env.set("MORVANE_LAUNCHER_HOME", c.override);
    std::string data;
    for (const auto& [name, value] : c.dataVariables) {
      if (value) {
        env.set(name, *value);
      } else {
        env.unset(name);
      }
      data += std::string(" ") + name + "=" + value.value_or("(unset)");
    }
    SCOPED_TRACE("override " + c.override + ", data folder" + data);
    const auto p = defaultPaths();
    if (const auto* expected = std::get_if<paths>(&c.expected)) {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(*p, *expected);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), std::get<std::string>(c.expected));
      EXPECT_TRUE(is(p.error(), errc::not_set));
    }
  }
}

}  // namespace
}  // namespace morvane
