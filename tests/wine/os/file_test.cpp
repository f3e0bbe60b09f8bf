// Files in the Windows build: UTF-16 names on disk, moves that replace their target,
// and the system's own words when something fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "os/os.hpp"
#include "os/windows/wide.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::os {
namespace {

std::error_code windowsCode(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category());
}

TEST(WindowsFiles, NamesReachTheDiskAsUtf16) {
  test::TempDir dir;
  const std::string folder = dir.file("Игра/данные");
  ASSERT_TRUE(makeDirs(folder));
  const std::string path = folder + "\\файл 🎮.txt";
  ASSERT_TRUE(writeFile(path, "содержимое", 0644));

  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(toWide(folder + "\\*.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), L"файл 🎮.txt");

  auto text = readFile(path);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "содержимое");
  auto names = listDir(folder);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"файл 🎮.txt"});
}

TEST(WindowsFiles, MoveReplacesAnExistingTarget) {
  test::TempDir dir;
  const std::string from = dir.write("MorvaneLauncher.exe.new", "new build");
  const std::string to = dir.write("MorvaneLauncher.exe", "old build");
  ASSERT_TRUE(moveReplace(from, to));
  EXPECT_EQ(dir.read("MorvaneLauncher.exe"), "new build");
  EXPECT_FALSE(dir.exists("MorvaneLauncher.exe.new"));
}

TEST(WindowsFiles, MoveOntoAFileHeldOpenFailsWithTheReplaceMessage) {
  test::TempDir dir;
  const std::string from = dir.write("game.exe.part", "new");
  const std::string to = dir.write("game.exe", "running");
  // A reader that does not share deletion, as a running game holds its files.
  HANDLE held = CreateFileW(toWide(to).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto moved = moveReplace(from, to);
  CloseHandle(held);
  ASSERT_FALSE(moved);
  const std::string prefix = "rename " + from + " " + to + ": ";
  EXPECT_TRUE(moved.error().message().starts_with(prefix)) << moved.error().message();
  EXPECT_GT(moved.error().message().size(), prefix.size()) << "the system's reason follows";
  EXPECT_TRUE(is(moved.error(), windowsCode(ERROR_ACCESS_DENIED)) ||
              is(moved.error(), windowsCode(ERROR_SHARING_VIOLATION)))
      << moved.error().message();
  EXPECT_EQ(dir.read("game.exe"), "running");
  EXPECT_EQ(dir.read("game.exe.part"), "new");
}

TEST(WindowsFiles, FailuresCarryTheWindowsCodeAndTheSystemsText) {
  test::TempDir dir;
  const std::string missing = dir.file("missing.txt");
  auto info = statFile(missing);
  ASSERT_FALSE(info);
  EXPECT_TRUE(is(info.error(), windowsCode(ERROR_FILE_NOT_FOUND)));
  EXPECT_TRUE(is(info.error(), std::errc::no_such_file_or_directory));
  EXPECT_TRUE(info.error().message().starts_with("stat " + missing + ": "));

  auto read = readFile(dir.file("no folder/x.txt"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(is(read.error(), windowsCode(ERROR_PATH_NOT_FOUND)));
  EXPECT_TRUE(is(read.error(), std::errc::no_such_file_or_directory));

  auto removed = removeFile(missing);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message().starts_with("remove " + missing + ": "));
}

TEST(WindowsFiles, StatGivesSizeTimeAndKind) {
  test::TempDir dir;
  const std::string path = dir.write("a.bin", std::string(1234, 'x'));
  // A time with 100-nanosecond digits, the resolution Windows keeps.
  const int64_t ticks = 133000000001234567LL;  // 2022-06-18, in FILETIME units
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  HANDLE file = CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);

  auto info = statFile(path);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->size, 1234);
  EXPECT_TRUE(info->isRegular);
  EXPECT_FALSE(info->isDirectory);
  const int64_t unixTicks = ticks - 116444736000000000LL;
  EXPECT_EQ(info->modTime.time_since_epoch().count(), unixTicks * 100);

  auto folder = statFile(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDirectory);
  EXPECT_FALSE(folder->isRegular);

  // And back: the time set is the time read.
  const TimePoint later = info->modTime + std::chrono::seconds(1);
  ASSERT_TRUE(setModTime(path, later));
  EXPECT_EQ(statFile(path)->modTime, later);
  EXPECT_FALSE(setModTime(dir.file("missing"), later));
}

TEST(WindowsFiles, RemoveAllTakesAWholeTreeAndReadOnlyFiles) {
  test::TempDir dir;
  dir.write("tree/a/b/c.txt", "c");
  const std::string readOnly = dir.write("tree/a/locked.txt", "l");
  ASSERT_TRUE(SetFileAttributesW(toWide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(removeAll(dir.file("tree")));
  EXPECT_FALSE(dir.exists("tree"));
  EXPECT_TRUE(removeAll(dir.file("tree"))) << "a missing tree is fine";
}

TEST(WindowsFiles, AppendedLinesFromTwoHandlesAllLand) {
  test::TempDir dir;
  const std::string log = dir.file("launcher.log");
  auto first = File::openAppend(log, 0644);
  auto second = File::openAppend(log, 0644);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->write("one\n"));
  ASSERT_TRUE(second->write("two\n"));
  ASSERT_TRUE(first->write("three\n"));
  ASSERT_TRUE(first->close());
  ASSERT_TRUE(second->close());
  EXPECT_EQ(dir.read("launcher.log"), "one\ntwo\nthree\n");
}

TEST(WindowsFiles, AFreshFileReplacesWhateverBoreItsName) {
  test::TempDir dir;
  const std::string path = dir.file("x.part");
  for (const char* leftover : {"", "a longer leftover", "read-only"}) {
    SCOPED_TRACE(leftover);
    if (*leftover != '\0') {
      ASSERT_TRUE(
          writeFile(path, leftover, std::string_view(leftover) == "read-only" ? 0444 : 0644));
    }
    auto file = File::createFresh(path, 0666);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write("new"));
    ASSERT_TRUE(file->close());
    auto text = readFile(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "new");
  }
}

}  // namespace
}  // namespace morvane::os
