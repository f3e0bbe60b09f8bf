// Writes that survive a crash or a power cut on Windows: FlushFileBuffers before a move
// makes the new name point at bytes that are on the disk.
#include <algorithm>
#include <string>

#include "os/os.hpp"
#include "os/windows/handle.hpp"
#include "os/windows/long_path.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

Status flushFile(const std::string& path) {
  Handle file(CreateFileW(longPath(path).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(lastError("open", path));
  if (!FlushFileBuffers(file.get())) return fail(lastError("flush", path));
  return {};
}

Status writeFresh(const std::string& path, std::string_view data) {
  Handle file(CreateFileW(longPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(lastError("open", path));
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), DWORD{1} << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), data.data(), chunk, &written, nullptr)) {
      return fail(lastError("write", path));
    }
    data.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.get())) return fail(lastError("flush", path));
  return {};
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view data, int /*mode*/) {
  const std::string temp = temporarySibling(path);
  // Usually there is none; writeFresh reports one that cannot be replaced.
  (void)removeFile(temp);
  if (auto written = writeFresh(temp, data); !written) {
    // The write's error is the one reported; the next write replaces what stays.
    (void)removeFile(temp);
    return written;
  }
  if (!MoveFileExW(longPath(temp).c_str(), longPath(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error error = lastError("rename " + temp, path);
    // The rename's error is the one reported; the next write replaces what stays.
    (void)removeFile(temp);
    return fail(std::move(error));
  }
  return {};
}

Status syncFiles(const std::string& /*root*/, const std::vector<std::string>& paths) {
  // Flushing a whole volume needs an administrator; a player flushes file by file.
  for (const auto& path : paths) {
    if (auto flushed = flushFile(path); !flushed) return flushed;
  }
  return {};
}

namespace {

// `target` goes aside as `old`, then `fresh` comes in; when that fails the first move is
// undone. Between the two moves `target` is missing.
Status swapByTwoMoves(const std::string& fresh, const std::string& target, const std::string& old) {
  const bool hadTarget = statFile(target).has_value();
  if (hadTarget) {
    if (auto aside = moveReplace(target, old); !aside) return aside;
  }
  auto in = moveReplace(fresh, target);
  // The second move's error is the one reported; when the undo fails too, `old` still
  // holds the replaced file.
  if (!in && hadTarget) (void)moveReplace(old, target);
  return in;
}

}  // namespace

Status swapIn(const std::string& fresh, const std::string& target, const std::string& old) {
  // Where nothing holds the replaced build: `old` becomes a copy of it, then one move
  // brings `fresh` in, so `target` always names a whole build. (A second name of the file
  // would do on Linux, but Windows may refuse to remove that name again while the build
  // runs.) A file that is open, and the image of a running program, can be renamed but
  // not replaced: then the two moves.
  const std::wstring wideTarget = longPath(target);
  if (!CopyFileW(wideTarget.c_str(), longPath(old).c_str(), FALSE)) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      return swapByTwoMoves(fresh, target, old);
    }
  }
  if (MoveFileExW(longPath(fresh).c_str(), wideTarget.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return swapByTwoMoves(fresh, target, old);
}

Result<int64_t> freeSpace(const std::string& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(toWide(path).c_str(), &available, nullptr, nullptr)) {
    return fail(lastError("free space", path));
  }
  return static_cast<int64_t>(available.QuadPart);
}

}  // namespace morvane::os
