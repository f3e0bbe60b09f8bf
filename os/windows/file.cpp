// Files on Windows: Win32 calls on UTF-16 paths, each failure reported as
// "op path: reason" with the system's text.
#include <string>

#include "os/os.hpp"
#include "os/windows/handle.hpp"
#include "os/windows/long_path.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

// Both directions of time conversion, timeOf and setModTime, use this same offset, so a time
// written here reads back unchanged down to 100 ns.
constexpr int64_t unixEpochTicks = 116444736000000000LL;  // 1601 to 1970 in 100 ns
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// WriteFile and ReadFile take a 32-bit count. Without this 1 GiB cap, a size of exactly 4 GiB
// would be cut to 0, and writeAll would loop without advancing.
constexpr DWORD maxChunk = DWORD{1} << 30;

// File keeps its handle as an integer, where INVALID_HANDLE_VALUE is -1, the value File::close
// tests for.
HANDLE toHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

TimePoint timeOf(const FILETIME& ft) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  // One second past the 1970 epoch is 10,000,000 ticks after the subtraction, and times 100 that
  // gives 1,000,000,000 ns.
  return TimePoint(std::chrono::nanoseconds((ticks - unixEpochTicks) * 100));
}

// A search handle of FindFirstFileW, closed on every way out.
struct SearchKind {
  using Value = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
  // A search handle must go to FindClose; CloseHandle does not accept it.
  static void close(HANDLE handle) { FindClose(handle); }
};
using Search = UniqueHandle<SearchKind>;

// Other reparse tags, such as those of cloud placeholders, mark ordinary files and folders, so
// they do not count as links.
bool isLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Status through a handle opened for no access at all: no share mode of another process
// can refuse it, so a running game's executable can still be examined.
Result<FileInfo> statThroughHandle(const std::string& path, bool followLinks) {
  // CreateFileW opens a folder only with this flag.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  // Opens the link itself. Without this flag the system follows it, and a link whose target is
  // gone fails to open.
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file(
      CreateFileW(longPath(path).c_str(), 0, shareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  const char* op = followLinks ? "stat" : "lstat";
  if (!file.valid()) return fail(lastError(op, path));
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(file.get(), &data)) return fail(lastError(op, path));

  FileInfo info;
  info.size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  info.modTime = timeOf(data.ftLastWriteTime);
  if (!followLinks && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      info.isSymlink = isLinkTag(tag.ReparseTag);
    }
  }
  // A link to a folder carries the directory attribute too, so the link test comes first and at
  // most one of the three flags ends up set. removeTemporarySiblings relies on this to pass over
  // links.
  info.isDirectory = !info.isSymlink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  info.isRegular = !info.isSymlink && !info.isDirectory;
  return info;
}

Status writeAll(HANDLE handle, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > maxChunk ? maxChunk : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), chunk, &written, nullptr)) {
      return fail(lastError("write", path));
    }
    // Advances by what was actually written, which may be less than the chunk.
    data.remove_prefix(written);
  }
  return {};
}

// Deletes a file; a read-only one loses that attribute first, as a user deleting it in
// Explorer would expect.
bool deleteFile(const std::wstring& path) {
  // On false the reason is left in GetLastError, which callers read through isMissing and
  // lastError, so no other system call may come between.
  if (DeleteFileW(path.c_str())) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) {
    // GetFileAttributesW may have replaced the error, so the refusal of the delete is put back for
    // the caller to report.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return DeleteFileW(path.c_str());
}

// The second code arises when a parent folder is missing, not just the last name.
bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Works depth first and stops at the first failure, leaving what is already deleted gone. A path
// that does not exist counts as removed.
Status removeTree(const std::string& path) {
  const std::wstring wide = longPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (isMissing(error)) return {};
    return fail(windowsError(error, "lstat", path));
  }
  const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  // A junction or folder link is removed itself; what it points at is left alone.
  const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (directory && !link) {
    auto names = listDir(path);
    if (!names) return fail(names.error());
    for (const auto& name : *names) {
      auto removed = removeTree(path + "\\" + name);
      if (!removed) return removed;
    }
  }
  // RemoveDirectoryW takes only an empty folder, hence the children first. For a folder link it
  // removes the link, so links skip the listing but still come here.
  if (directory) {
    if (!RemoveDirectoryW(wide.c_str()) && !isMissing(GetLastError())) {
      return fail(lastError("remove", path));
    }
    return {};
  }
  if (!deleteFile(wide) && !isMissing(GetLastError())) return fail(lastError("remove", path));
  return {};
}

}  // namespace

Result<FileInfo> statFile(const std::string& path) { return statThroughHandle(path, true); }

Result<FileInfo> lstatFile(const std::string& path) { return statThroughHandle(path, false); }

// Asks only for the right to change attributes and, like statFile, accepts folders and follows
// links.
Status setModTime(const std::string& path, TimePoint time) {
  Handle file(CreateFileW(longPath(path).c_str(), FILE_WRITE_ATTRIBUTES, shareAll, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return fail(lastError("set time", path));
  // The inverse of timeOf. Anything below 100 ns is dropped: 250 ns past the epoch becomes 2 ticks
  // and reads back as 200 ns.
  const auto ticks = static_cast<uint64_t>(time.time_since_epoch().count() / 100 + unixEpochTicks);
  const FILETIME written{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  // The two null times leave creation and last access as they were.
  if (!SetFileTime(file.get(), nullptr, nullptr, &written)) {
    return fail(lastError("set time", path));
  }
  return {};
}

Result<std::string> readFile(const std::string& path) {
  Handle file(CreateFileW(longPath(path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return fail(lastError("open", path));
  std::string data;
  LARGE_INTEGER size{};
  // The size only saves reallocations. The loop below reads until ReadFile returns 0 bytes, so a
  // file that grows or shrinks meanwhile is still read to its end.
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    data.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return fail(lastError("read", path));
    }
    if (got == 0) break;
    data.append(buffer, got);
  }
  return data;
}

Status makeDirs(const std::string& path, int mode) {
  if (path.empty()) return {};
  const std::wstring wide = longPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(windowsError(ERROR_DIRECTORY, "mkdir", path));
  }
  const std::string parent = parentPath(path);
  // The recursion ends at a root, whose parent is itself ("C:\" gives "C:\"), or at ".", the
  // parent of a bare relative name.
  if (parent != path && parent != ".") {
    auto made = makeDirs(parent, mode);
    if (!made) return made;
  }
  // Another process may have created the folder since the check above, so that error is accepted.
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(lastError("mkdir", path));
  }
  return {};
}

// Without MOVEFILE_COPY_ALLOWED a move of a file to another volume fails instead of becoming a
// copy, so source and target must share one.
Status moveReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(longPath(from).c_str(), longPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail(lastError("rename " + from, to));
  }
  return {};
}

// Unlike removeAll, a missing file is an error here; callers for whom that is normal discard the
// result.
Status removeFile(const std::string& path) {
  if (!deleteFile(longPath(path))) return fail(lastError("remove", path));
  return {};
}

Status removeAll(const std::string& path) { return removeTree(path); }

Status removeFolder(const std::string& path) {
  if (!RemoveDirectoryW(longPath(path).c_str())) return fail(lastError("remove", path));
  return {};
}

// Returns bare names, without the folder and in the file system's order; an empty folder gives an
// empty list.
Result<std::vector<std::string>> listDir(const std::string& path) {
  WIN32_FIND_DATAW entry{};
  Search search(FindFirstFileExW((longPath(path) + L"\\*").c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0));
  if (!search.valid()) return fail(lastError("open", path));
  std::vector<std::string> names;
  do {
    const std::wstring_view name(entry.cFileName);
    // In a do-while, continue still evaluates the condition, so the search moves on. If these two
    // entries were kept, removeTree would descend into the folder itself and its parent.
    if (name == L"." || name == L"..") continue;
    names.push_back(toUtf8(name));
  } while (FindNextFileW(search.get(), &entry));
  // FindNextFileW returns false both at the end and on failure; only this code means the list is
  // complete.
  if (GetLastError() != ERROR_NO_MORE_FILES) return fail(lastError("read", path));
  return names;
}

Status makeExecutable(const std::string& path) {
  // Windows runs a file by its name, not by a permission bit; only its existence matters.
  if (GetFileAttributesW(longPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return fail(lastError("stat", path));
  }
  return {};
}

// ---- File --------------------------------------------------------------------------------

Result<File> File::openRead(const std::string& path) {
  // Shared every way: reading a file must never stand in the way of the game or of a move.
  HANDLE handle = CreateFileW(longPath(path).c_str(), GENERIC_READ, shareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  return File(reinterpret_cast<intptr_t>(handle), path);
}

Result<File> File::create(const std::string& path, int mode) {
  // The one permission bit Windows has: a mode without any write bit makes it read-only.
  const DWORD attributes = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // Others may read, rename or delete the file while it is open, but not open it for writing. An
  // existing file is emptied.
  HANDLE handle =
      CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  return File(reinterpret_cast<intptr_t>(handle), path);
}

// Unlike create, this never reuses what stands under the name: the old entry is deleted, and
// CREATE_NEW then fails if another has appeared in between.
Result<File> File::createFresh(const std::string& path, int mode) {
  const std::wstring wide = longPath(path);
  // DeleteFileW removes a symbolic link itself, never its target.
  if (!deleteFile(wide) && !isMissing(GetLastError())) return fail(lastError("remove", path));
  // Mode 0444 has no write bit and gives a read-only file; 0644 leaves 0200 and gives a normal
  // one. The handle opened here can write either way.
  const DWORD attributes = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(lastError("open", path));
  return File(reinterpret_cast<intptr_t>(handle), path);
}

// Reads at most 1 GiB per call and may return less than asked; 0 for a non-empty buffer means the
// end.
Result<size_t> File::read(std::span<char> buffer) {
  const DWORD chunk = buffer.size() > maxChunk ? maxChunk : static_cast<DWORD>(buffer.size());
  DWORD got = 0;
  if (!ReadFile(toHandle(handle_), buffer.data(), chunk, &got, nullptr)) {
    // The writing end of a pipe was closed, which is the end of the data rather than a failure.
    if (GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};
    return fail(lastError("read", path_));
  }
  return static_cast<size_t>(got);
}

// The handle is synchronous, so this read also moves the position that read and write continue
// from.
Result<size_t> File::readAt(int64_t offset, std::span<char> buffer) {
  const DWORD chunk = buffer.size() > maxChunk ? maxChunk : static_cast<DWORD>(buffer.size());
  OVERLAPPED at{};
  // The offset travels in two halves: 5 GiB, 0x140000000, becomes Offset 0x40000000 and OffsetHigh
  // 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(toHandle(handle_), buffer.data(), chunk, &got, &at)) {
    // With an explicit offset, reading at or past the end fails with this code instead of
    // succeeding with 0 bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
    return fail(lastError("read", path_));
  }
  return static_cast<size_t>(got);
}

Status File::write(std::string_view data) { return writeAll(toHandle(handle_), data, path_); }

// FlushFileBuffers needs write access, so this fails on a File from openRead.
Status File::sync() {
  if (!FlushFileBuffers(toHandle(handle_))) return fail(lastError("flush", path_));
  return {};
}

Status File::close() {
  if (handle_ == -1) return {};
  HANDLE handle = toHandle(handle_);
  // Cleared before CloseHandle, so a repeated close does nothing even after a failure and cannot
  // hit a handle value the system has since reused.
  handle_ = -1;
  if (!CloseHandle(handle)) return fail(lastError("close", path_));
  return {};
}

}  // namespace morvane::os
