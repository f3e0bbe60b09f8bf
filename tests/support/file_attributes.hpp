// A file's times, length and permission bits set or read by a test, the platform's way:
// fixtures that need a file of a given age or size, or check how a file was made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/os.hpp"

namespace morvane::test {

// Sets the file's last-modification time; fails the test when it cannot.
void setModTime(const std::string& path, os::TimePoint t);
// The time a file on this platform keeps when given `t`: the nanosecond itself on Linux,
// `t` cut to the 100-nanosecond tick on Windows.
os::TimePoint storedModTime(os::TimePoint t);
// Makes the file `size` bytes long, as a sparse file where the file system has them, so a
// huge file costs no disk; fails the test when it cannot.
void resizeFile(const std::string& path, int64_t size);
// The file's permission bits (0644); nothing on Windows, whose files have none.
std::optional<unsigned> permissionBits(const std::string& path);

// Sets the process's file-creation mask for one test and puts the old one back (nothing
// on Windows, which has no such mask).
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask();

 private:
  unsigned saved_ = 0;
};

}  // namespace morvane::test
