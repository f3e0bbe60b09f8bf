// Counts the opens of every file directly inside a folder: proof of which files an
// operation read and which it settled from their status alone. Linux has the kernel's
// open notifications for it; Windows has no such notice, so there the counter sees
// nothing and says so (`available`), and a test skips its checks of the opens.
#pragma once

#include <map>
#include <string>

namespace morvane::test {

class OpenCounter {
 public:
  // Whether this platform can count opens; when not, `why` tells a skipped test's reader.
  static const bool available;
  static const char* const why;

  // Starts watching `folder` (not its subfolders); aborts when it cannot.
  explicit OpenCounter(const std::string& folder);
  ~OpenCounter();
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // Opens by file name since the last call.
  std::map<std::string, int> take();

 private:
  int fd_ = -1;
};

}  // namespace morvane::test
