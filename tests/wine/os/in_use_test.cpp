// The game counts as running exactly when Windows refuses an unshared open of its file
// with a sharing violation.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "os/os.hpp"
#include "os/windows/wide.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wine/support/windows_test_support.hpp"

namespace morvane::os {
namespace {

class HeldFile {
 public:
  HeldFile(const std::string& path, DWORD access, DWORD share)
      : handle_(
            CreateFileW(toWide(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST(WindowsInUse, OnlyASharingViolationCounts) {
  test::TempDir dir;
  const std::string game = dir.write("Game/game.exe", "MZ");

  EXPECT_FALSE(inUse(game, "")) << "nobody holds it";
  // An unshared open conflicts with every other open handle, whatever that one shares.
  const DWORD shares[] = {0, FILE_SHARE_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
  for (const DWORD share : shares) {
    HeldFile held(game, GENERIC_READ, share);
    ASSERT_TRUE(held.held());
    EXPECT_TRUE(inUse(game, "")) << "held with share mode " << share;
  }
  EXPECT_FALSE(inUse(game, "")) << "released again";

  // Refusals for any other reason do not mean the game runs.
  const std::string readOnly = dir.write("Game/readonly.exe", "MZ");
  ASSERT_TRUE(SetFileAttributesW(toWide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(inUse(readOnly, "")) << "access denied";
  SetFileAttributesW(toWide(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(inUse(dir.file("Game/missing.exe"), ""));
  EXPECT_FALSE(inUse(dir.file("NoFolder/game.exe"), ""));
  EXPECT_FALSE(inUse(game + std::string(1, '\0') + "x", ""));
}

TEST(WindowsInUse, ARunningProgramHoldsItsFile) {
  test::TempDir dir;
  const std::string game = dir.file("game.exe");
  ASSERT_TRUE(CopyFileW(toWide(test::recordArgsProgram()).c_str(), toWide(game).c_str(), FALSE));
  test::WindowsEnv env;
  env.set("MORVANE_RECORD_ARGS", dir.file("record"));
  env.set("MORVANE_RECORD_ARGS_UNTIL", dir.file("may end"));
  ASSERT_TRUE(startProcess(game, {}, dir.path()));
  // The program runs from its record until the test lets it end.
  ASSERT_TRUE(test::waitForRecord(dir.file("record"), std::chrono::seconds(60)));
  EXPECT_TRUE(inUse(game, ""));

  // Once the program has ended its file is free again.
  ASSERT_TRUE(writeFile(dir.file("may end"), "", 0644));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (inUse(game, "") && std::chrono::steady_clock::now() < until) Sleep(20);
  EXPECT_FALSE(inUse(game, ""));
}

}  // namespace
}  // namespace morvane::os
