// "morvane://" links on Linux: the desktop entry names the launcher so that no file name
// can change what runs, GIO makes it the scheme's default handler, and the rest of the
// user's mimeapps.list stays as it was.
#ifdef __linux__

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/linux/desktop_entry.hpp"
#include "os/os.hpp"
#include "tests/support/in_child.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A folder name with every character the Exec rules treat specially, and non-ASCII text.
const std::string awkwardFolder = "Игры и \"всё\" $HOME `id` \\back 'q' ~ #;&|<>*?()";

// The entry's exact bytes for one path, and the Exec value a key file reader takes from
// the entry for each path with a character that could escape its quotes.
TEST(DesktopEntry, ListsTheLauncherAsTheSchemesHandlerWithItsPathQuoted) {
  EXPECT_EQ(os::desktopEntryText("/home/u/my \"games\"/MorvaneLauncher"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=MORVANE\n"
            "Exec=\"/home/u/my \\\\\"games\\\\\"/MorvaneLauncher\" %u\n"
            "MimeType=x-scheme-handler/morvane;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
  const struct {
    std::string path;
    std::string exec;  // the Exec value as a key file reader returns it
  } cases[] = {
      {"/home/u/my \"games\"/MorvaneLauncher", "\"/home/u/my \\\"games\\\"/MorvaneLauncher\" %u"},
      {"/a b/L", "\"/a b/L\" %u"},
      {"/$HOME/L", "\"/\\$HOME/L\" %u"},
      {"/`id`/L", "\"/\\`id\\`/L\" %u"},
      {"/a\\b/L", "\"/a\\\\b/L\" %u"},
      {"/100%u/L", "\"/100%%u/L\" %u"},
      {"/a\nb/L", "\"/a\nb/L\" %u"},
  };
  for (const auto& c : cases) {
    GKeyFile* keys = g_key_file_new();
    const std::string text = os::desktopEntryText(c.path);
    ASSERT_TRUE(g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
        << text;
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    EXPECT_EQ(std::string(exec), c.exec) << c.path;
    g_free(exec);
    g_key_file_free(keys);
  }
}

class UrlHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher = dir.file(awkwardFolder + "/MorvaneLauncher");
    ASSERT_TRUE(os::makeDirs(os::parentPath(launcher)));
    ASSERT_TRUE(os::writeFile(launcher, *os::readFile(test::recordArgsProgram()), 0755));
  }

  // GLib keeps the XDG folders of its first look for the whole process, so everything
  // that reaches GLib runs in a child of its own, and this test program never asks GLib
  // for them itself. The child refuses to go on when GLib looks anywhere but the test's
  // folder, so that no test touches the real desktop.
  bool useTestFolders() const {
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ::setenv("HOME", dir.file("home").c_str(), 1);
    if (dir.file("config") == g_get_user_config_dir()) return true;
    fprintf(stderr, "GLib looked up its folders before the test set them\n");
    return false;
  }

  test::ChildResult registerInChild() const {
    return test::inChild([&] {
      if (!useTestFolders()) return 3;
      const auto registered = os::registerUrlHandler(launcher);
      if (registered) return 0;
      fprintf(stderr, "%s\n", registered.error().message().c_str());
      return 1;
    });
  }

  std::string entryPath() const { return dir.file("data/applications/morvane-launcher.desktop"); }

  TempDir dir;
  std::string launcher;
};

std::string keyOf(const std::string& file, const char* group, const char* key) {
  GKeyFile* keys = g_key_file_new();
  std::string value = "<unreadable>";
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* raw = g_key_file_get_value(keys, group, key, nullptr);
    value = raw ? raw : "<missing>";
    g_free(raw);
  }
  g_key_file_free(keys);
  return value;
}

TEST_F(UrlHandler, WritesTheEntryAndMakesItTheDefaultKeepingOtherAssociations) {
  dir.write("config/mimeapps.list",
            "[Default Applications]\n"
            "text/html=firefox.desktop\n"
            "x-scheme-handler/morvane=old-launcher.desktop\n"
            "\n"
            "[Added Associations]\n"
            "image/png=viewer.desktop;\n");
  dir.write("data/applications/morvane-launcher.desktop", "[Desktop Entry]\nExec=/old %u\n");

  const auto child = registerInChild();
  ASSERT_EQ(child.exitCode, 0) << child.err;

  EXPECT_EQ(dir.read("data/applications/morvane-launcher.desktop"), os::desktopEntryText(launcher));
  EXPECT_FALSE(dir.exists("data/applications/morvane-launcher.desktop.new"));
  const std::string mimeapps = dir.file("config/mimeapps.list");
  EXPECT_EQ(keyOf(mimeapps, "Default Applications", "x-scheme-handler/morvane"),
            "morvane-launcher.desktop");
  EXPECT_EQ(keyOf(mimeapps, "Default Applications", "text/html"), "firefox.desktop");
  EXPECT_EQ(keyOf(mimeapps, "Added Associations", "image/png"), "viewer.desktop;");
}

TEST_F(UrlHandler, RegisteringTwiceChangesNothing) {
  const auto first = registerInChild();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string entry = dir.read("data/applications/morvane-launcher.desktop");
  const std::string mimeapps = dir.read("config/mimeapps.list");
  const auto again = registerInChild();
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(dir.read("data/applications/morvane-launcher.desktop"), entry);
  EXPECT_EQ(dir.read("config/mimeapps.list"), mimeapps);
}

TEST_F(UrlHandler, AnOpenedLinkStartsTheLauncherWithTheLinkAsItsOneArgument) {
  const auto registered = registerInChild();
  ASSERT_EQ(registered.exitCode, 0) << registered.err;
  const std::string link = "morvane://play?server=eu 1&name=\"Игрок\"&x=$HOME";
  const std::string record = dir.file("record");
  // Started the way a desktop starts the handler: GIO reads the entry and runs its Exec.
  const auto child = test::inChild([&] {
    if (!useTestFolders()) return 3;
    ::setenv("MORVANE_RECORD_ARGS", record.c_str(), 1);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entryPath().c_str());
    if (info == nullptr) return 2;
    GList uris{};
    uris.data = const_cast<char*>(link.c_str());
    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error);
    if (!launched) fprintf(stderr, "%s\n", error ? error->message : "?");
    g_object_unref(info);
    return launched ? 0 : 1;
  });
  ASSERT_EQ(child.exitCode, 0) << child.err;
  const auto run = test::waitForRecord(record, 10s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->argv, (std::vector<std::string>{launcher, link}));
}

TEST_F(UrlHandler, ReportsAFolderThatCannotBeMade) {
  dir.write("blocker", "a file where the data folder should be");
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", dir.file("blocker/data"));
  const auto registered = os::registerUrlHandler(launcher);
  ASSERT_FALSE(registered);
  EXPECT_TRUE(is(registered.error(), std::errc::not_a_directory)) << registered.error().message();
}

}  // namespace
}  // namespace morvane

#endif  // __linux__
