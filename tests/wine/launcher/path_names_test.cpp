// How the Windows build names files: "\" separators, drive letters, letter case ignored.
#include <gtest/gtest.h>
#include <windows.h>

#include "launcher/install.hpp"
#include "os/os.hpp"
#include "os/windows/wide.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::os {
namespace {

TEST(WindowsPathNames, SamePathIgnoresCaseSeparatorsAndDotElements) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\Games\\x.exe", "c:/games/./X.EXE", true},
      {"C:\\Games\\x.exe", "C:\\Games\\sub\\..\\x.exe", true},
      {"C:\\Games\\", "C:\\Games", true},
      {"C:\\Games\\\\x.exe", "C:\\Games\\x.exe", true},
      {"C:\\Игры\\Морвейн.exe", "c:\\ИГРЫ\\морвейн.EXE", true},
      {"C:\\Games\\x.exe", "C:\\Games\\y.exe", false},
      {"C:\\Games\\x.exe", "D:\\Games\\x.exe", false},
      {"C:\\Games\\x.exe", "C:\\Games\\x.exe.old", false},
  };
  // Both comparisons run on each row, so they must agree on what counts as one file, Cyrillic
  // letters included.
  for (const auto& c : cases) {
    EXPECT_EQ(samePathText(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(morvane::samePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(WindowsPathNames, RelativePathMeetsTheAbsolutePathItNames) {
  test::TempDir dir;
  // Relative names are resolved against the process's current directory, so it has to be the
  // temporary one before the checks below.
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(dir.path()).c_str()));
  EXPECT_TRUE(samePathText("MorvaneLauncher.exe", dir.path() + "\\MORVANELAUNCHER.EXE"));
  // Nothing creates "a" here; it cancels against the ".." after it, which leaves b directly under
  // the directory.
  EXPECT_TRUE(samePathText(".\\a\\..\\b", dir.path() + "/b"));
  EXPECT_EQ(absolutePath("b/c"), dir.path() + "\\b\\c");
  // An empty path stands for the current directory, not for an empty result.
  EXPECT_EQ(absolutePath(""), dir.path());
  // The current directory belongs to the whole process and Windows does not delete one in use, so
  // the test steps out before `dir` goes away.
  SetCurrentDirectoryW(L"C:\\");
}

TEST(WindowsPathNames, PathsAreJoinedWithBackslashes) {
  EXPECT_EQ(pathSeparator(), '\\');
  EXPECT_EQ(joinPath("C:\\Users\\me\\AppData\\Local", "Morvane"),
            "C:\\Users\\me\\AppData\\Local\\Morvane");
  // The base's trailing separator is not doubled.
  EXPECT_EQ(joinPath("C:/Home/", "MorvaneLauncher.exe"), "C:\\Home\\MorvaneLauncher.exe");
  EXPECT_EQ(releasePathOnDisk("C:\\Game", "bin/data/x.pak"), "C:\\Game\\bin\\data\\x.pak");
  EXPECT_EQ(parentPath("C:\\Games\\x.exe"), "C:\\Games");
}

TEST(WindowsPathNames, ANetworkHomeKeepsItsTwoLeadingBackslashes) {
  struct Case {
    std::string got;
    const char* expected;
  };
  const Case cases[] = {
      {cleanPath("\\\\server\\share\\home\\..\\Morvane"), "\\\\server\\share\\Morvane"},
      {cleanPath("//server/share/Morvane/"), "\\\\server\\share\\Morvane"},
      {cleanPath("\\\\server\\share"), "\\\\server\\share\\"},
      {cleanPath("\\\\server\\share\\..\\.."), "\\\\server\\share\\"},
      {joinPath("\\\\server\\share\\Morvane", "Game"), "\\\\server\\share\\Morvane\\Game"},
      {releasePathOnDisk("\\\\server\\share\\Game", "bin/game.exe"),
       "\\\\server\\share\\Game\\bin\\game.exe"},
      {parentPath("\\\\server\\share\\Morvane"), "\\\\server\\share\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace morvane::os
