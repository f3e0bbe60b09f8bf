// The environment and the running file as the Windows build reads them: UTF-16 from the
// system, UTF-8 inside.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <shellapi.h>
// clang-format on

#include "base/narrow.hpp"
#include "os/os.hpp"
#include "os/windows/wide.hpp"
#include "tests/wine/support/windows_test_support.hpp"

namespace morvane::os {
namespace {

TEST(WindowsEnvironment, ValuesArriveAsUtf8) {
  test::WindowsEnv env;
  env.set("MORVANE_TEST_VALUE", "C:\\Users\\Пётр\\AppData\\Local");
  EXPECT_EQ(getEnv("MORVANE_TEST_VALUE"), "C:\\Users\\Пётр\\AppData\\Local");
  env.set("MORVANE_TEST_VALUE", std::string(5000, 'x'));
  EXPECT_EQ(getEnv("MORVANE_TEST_VALUE"), std::string(5000, 'x'));
  env.unset("MORVANE_TEST_VALUE");
  EXPECT_EQ(getEnv("MORVANE_TEST_VALUE"), "");
}

TEST(WindowsEnvironment, UserDataIsLocalAppData) {
  test::WindowsEnv env;
  env.set("LOCALAPPDATA", "C:\\Users\\Пётр\\AppData\\Local");
  auto dir = userDataDir();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, "C:\\Users\\Пётр\\AppData\\Local");

  env.unset("LOCALAPPDATA");
  dir = userDataDir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "LOCALAPPDATA is not set");
  EXPECT_TRUE(is(dir.error(), errc::not_set));
}

TEST(WindowsEnvironment, ExecutablePathNamesTheRunningProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(path->ends_with("\\windows_tests.exe")) << *path;
  auto info = statFile(*path);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->isRegular);
  EXPECT_EQ(executableSuffix(), ".exe");
}

TEST(WindowsEnvironment, ArgumentsComeFromTheUtf16CommandLine) {
  // This very program's command line: gtest's flags, whatever the ANSI argv made of them.
  char* ansi[] = {const_cast<char*>("ignored.exe")};
  const auto args = commandLineArguments(1, ansi);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(args.size(), static_cast<size_t>(count - 1));
  for (int i = 1; i < count; ++i) EXPECT_EQ(args[narrow<size_t>(i - 1)], toUtf8(wide[i]));
  LocalFree(wide);
}

TEST(WindowsEnvironment, LocalOffsetIsTheSystemZones) {
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  EXPECT_EQ(utcOffsetSeconds(TimePoint(now.time_since_epoch())), -bias * 60);
}

}  // namespace
}  // namespace morvane::os
