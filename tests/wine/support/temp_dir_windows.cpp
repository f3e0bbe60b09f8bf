// TempDir on Windows: a fresh folder under the user's temporary folder, removed with
// everything in it when the test is done.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "os/os.hpp"
#include "os/windows/wide.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "TempDir: %s\n", what.c_str());
  std::abort();
}

std::filesystem::path pathOf(const std::string& utf8) {
  return std::filesystem::path(os::toWide(utf8));
}

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0) die("GetTempPath failed");
  static long counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::wstring candidate = std::wstring(base, length) + L"morvane-test-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(InterlockedIncrement(&counter));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = os::toUtf8(candidate);
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) die("CreateDirectory failed");
  }
  die("no free folder name");
}

TempDir::~TempDir() {
  // Through the OS layer, which reaches files past 260 characters and files named like
  // devices; std::filesystem under mingw does neither and never returns from some trees.
  (void)os::removeAll(path_);
}

std::string TempDir::file(std::string_view relative) const {
  std::string full = path_;
  full += '\\';
  for (char c : relative) full += c == '/' ? '\\' : c;
  return full;
}

std::string TempDir::write(std::string_view relative, std::string_view data) const {
  const std::string full = file(relative);
  std::error_code ec;
  std::filesystem::create_directories(pathOf(full).parent_path(), ec);
  if (ec) die("create_directories " + full + ": " + ec.message());
  std::ofstream out(pathOf(full), std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) die("write " + full);
  return full;
}

std::string TempDir::read(std::string_view relative) const {
  const std::string full = file(relative);
  std::ifstream in(pathOf(full), std::ios::binary);
  if (!in) die("open " + full);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(std::string_view relative) const {
  return GetFileAttributesW(os::toWide(file(relative)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace morvane::test
