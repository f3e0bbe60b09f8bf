// A temporary file is made fresh: whatever bore its name before is replaced, never
// opened or written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "os/os.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::os {
namespace {

// Creates the file through createFresh, writes the data and closes it. A failed creation is
// recorded as a test failure and gives an empty string, so the file is used only when it was
// opened.
std::string written(const std::string& path, std::string_view data) {
  auto file = File::createFresh(path, 0666);
  EXPECT_TRUE(file) << file.error().message();
  if (!file) return {};
  EXPECT_TRUE(file->write(data));
  EXPECT_TRUE(file->close());
  return path;
}

TEST(CreateFreshTest, ReplacesALeftoverOrALinkWithoutTouchingWhatItPointsAt) {
  test::TempDir dir;
  const std::string target = dir.write("outside/precious", "not ours");

  // Each plant puts one kind of obstacle at the path before the file is created there. The checks
  // after the loop's write are the same for every kind.
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
  } cases[] = {
      {"nothing there", [](const std::string&) {}},
      {"a leftover longer than the new content",
       [&](const std::string& path) {
         // The write helper takes a name relative to the temporary folder, so the root and its
         // slash are cut off: with root "/tmp/a", "/tmp/a/dl/x.part" becomes "dl/x.part". Writing
         // "new" over these nine bytes without dropping them would leave "newtover!".
         dir.write(path.substr(dir.path().size() + 1), "leftover!");
       }},
      {"a link to a file outside",
       [&](const std::string& path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); }},
      {"a dangling link",
       [&](const std::string& path) {
         ASSERT_EQ(::symlink(dir.file("outside/not-yet").c_str(), path.c_str()), 0);
       }},
      {"a hard link to a file outside",
       [&](const std::string& path) { ASSERT_EQ(::link(target.c_str(), path.c_str()), 0); }},
  };
  ASSERT_TRUE(makeDirs(dir.file("dl")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("dl/x.part");
    (void)removeFile(path);
    c.plant(path);
    written(path, "new");
    // lstat looks at the name itself. A symbolic link still in place would fail the regular-file
    // check, where stat would follow it to its target.
    auto info = lstatFile(path);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isRegular);
    EXPECT_EQ(dir.read("dl/x.part"), "new");
    // This is what exposes a surviving hard link, since lstat reports one as a regular file too.
    EXPECT_EQ(dir.read("outside/precious"), "not ours");
    EXPECT_FALSE(dir.exists("outside/not-yet"));
  }
}

TEST(CreateFreshTest, AFolderInTheWayIsAnError) {
  test::TempDir dir;
  ASSERT_TRUE(makeDirs(dir.file("x.part/inside")));
  auto file = File::createFresh(dir.file("x.part"), 0666);
  ASSERT_FALSE(file);
  EXPECT_TRUE(dir.exists("x.part/inside"));
}

}  // namespace
}  // namespace morvane::os
