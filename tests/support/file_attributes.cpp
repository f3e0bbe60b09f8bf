/*
 * Sets and reads file metadata through POSIX calls, reporting a failed file call as a non-fatal
 * test failure with the errno text.
 */
#include "tests/support/file_attributes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvane::test {

void setModTime(const std::string& path, os::TimePoint t) {
  const auto ns = t.time_since_epoch().count();
  // UTIME_OMIT keeps the access time; 1'500'000'000 ns splits into 1 s and 500'000'000 ns.
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0)
      << "utimensat " << path << ": " << std::strerror(errno);
}

os::TimePoint storedModTime(os::TimePoint t) { return t; }

void resizeFile(const std::string& path, int64_t size) {
  EXPECT_EQ(::truncate(path.c_str(), size), 0)
      << "truncate " << path << ": " << std::strerror(errno);
}

std::optional<unsigned> permissionBits(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "stat " << path << ": " << std::strerror(errno);
    return std::nullopt;
  }
  // Drops the file-type bits but keeps setuid, setgid and sticky: 0100644 gives 0644.
  return info.st_mode & 07777;
}

// umask() returns the mask it replaces, which the destructor restores.
ScopedUmask::ScopedUmask(unsigned mask) : saved_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(saved_); }

}  // namespace morvane::test
