// A temporary folder for one test: made fresh under /tmp, removed with everything in it
// when the object goes away, so a failing test leaves no litter behind.
#pragma once

#include <string>
#include <string_view>

namespace morvane::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path, without a trailing slash.
  const std::string& path() const noexcept { return path_; }
  // `relative` below the folder ("a/b.txt" -> "<path>/a/b.txt").
  std::string file(std::string_view relative) const;

  // Writes `data` to `relative`, creating missing parent folders; returns the full path.
  // Any failure aborts the test program: a fixture that cannot be laid out is a broken test.
  std::string write(std::string_view relative, std::string_view data) const;
  // The whole content of `relative`; aborts when it cannot be read.
  std::string read(std::string_view relative) const;
  bool exists(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace morvane::test
