/*
 * Sets modification times and file sizes through Windows handles and fails the running test when a
 * call is refused. Permission bits and the umask have no counterpart here, so those helpers report
 * nothing or do nothing.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "os/windows/handle.hpp"
#include "os/windows/long_path.hpp"
#include "os/windows/wide.hpp"
#include "tests/support/file_attributes.hpp"

namespace morvane::test {
namespace {

// 100-nanosecond ticks from 1601 to 1970.
constexpr int64_t unixEpochTicks = 116444736000000000LL;

// Backup semantics let folders be opened as well as files, and full sharing tolerates other
// handles that are open on the path.
os::Handle openForAttributes(const std::string& path, DWORD access) {
  return os::Handle(CreateFileW(os::longPath(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

void setModTime(const std::string& path, os::TimePoint t) {
  // One second after 1970 is 1000000000 ns, or 10000000 ticks, giving 116444736010000000.
  const int64_t ticks = t.time_since_epoch().count() / 100 + unixEpochTicks;
  const FILETIME time{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  const os::Handle file = openForAttributes(path, FILE_WRITE_ATTRIBUTES);
  EXPECT_TRUE(file.valid() && SetFileTime(file.get(), nullptr, nullptr, &time))
      << "SetFileTime " << path << ": " << os::windowsMessage(GetLastError());
}

// Rounds down to the 100 ns a file time can hold: 1250 ns becomes 1200.
os::TimePoint storedModTime(os::TimePoint t) {
  return os::TimePoint(std::chrono::floor<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
      t.time_since_epoch()));
}

void resizeFile(const std::string& path, int64_t size) {
  const os::Handle file = openForAttributes(path, GENERIC_WRITE);
  // SetEndOfFile cuts or extends the file at the current position, so the pointer must be moved
  // first.
  LARGE_INTEGER end{};
  end.QuadPart = size;
  EXPECT_TRUE(file.valid() && SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) &&
              SetEndOfFile(file.get()))
      << "SetEndOfFile " << path << ": " << os::windowsMessage(GetLastError());
}

std::optional<unsigned> permissionBits(const std::string&) { return std::nullopt; }

ScopedUmask::ScopedUmask(unsigned) {}

ScopedUmask::~ScopedUmask() = default;

}  // namespace morvane::test
