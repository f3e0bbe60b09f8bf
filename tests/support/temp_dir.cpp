/*
 * Makes a uniquely named folder under /tmp, builds paths below it and reads and writes files
 * there. Set-up, writing and reading stop the whole test program through die() when they fail, so
 * callers get no error to check. Clean-up and exists() take an error_code instead and carry on.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace morvane::test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "TempDir: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempDir::TempDir() {
  // A writable array, since mkdtemp puts the chosen name in place of the X's.
  char pattern[] = "/tmp/morvane-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) die(std::string("mkdtemp: ") + std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form keeps remove_all from throwing a filesystem error out of a destructor,
  // which would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view relative) const {
  std::string full = path_;
  full += '/';
  full += relative;
  return full;
}

std::string TempDir::write(std::string_view relative, std::string_view data) const {
  const std::string full = file(relative);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
  if (ec) die("create_directories " + full + ": " + ec.message());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes what is still buffered, so the check after it also catches a write that fails
  // only at that point, as on a full disk.
  out.close();
  if (!out) die("write " + full);
  return full;
}

std::string TempDir::read(std::string_view relative) const {
  const std::string full = file(relative);
  std::ifstream in(full, std::ios::binary);
  if (!in) die("open " + full);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(std::string_view relative) const {
  std::error_code ec;
  // A path that cannot be examined counts as absent, since the error is dropped.
  return std::filesystem::exists(file(relative), ec);
}

}  // namespace morvane::test
