// Files on Linux: plain POSIX calls, each failure reported as "op path: reason".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/linux/fd.hpp"
#include "os/os.hpp"

namespace morvane::os {
namespace {

TimePoint modTimeOf(const struct stat& st) {
  return TimePoint(std::chrono::seconds(st.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<int64_t>(st.st_size);
  info.modTime = modTimeOf(st);
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  return info;
}

// write may take fewer bytes than asked, so the loop drops what was taken and offers the rest: if
// 4 of 10 bytes go out, the next call starts at byte 4 with 6 left. Empty data succeeds without a
// call.
Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError(errno, "write", path));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Deletes depth first, because rmdir takes only an empty folder. lstat keeps a symbolic link from
// being followed, so the link goes and its target stays. A path that is already missing counts as
// success.
Status removeTree(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(errnoError(errno, "lstat", path));
  }
  if (S_ISDIR(st.st_mode)) {
    // The whole listing is read and its directory stream closed before anything is deleted, so
    // deletions cannot disturb the listing and deep trees do not pile up open descriptors.
    auto names = listDir(path);
    if (!names) return fail(names.error());
    for (const auto& name : *names) {
      auto removed = removeTree(path + "/" + name);
      if (!removed) return removed;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
      return fail(errnoError(errno, "remove", path));
    }
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(errnoError(errno, "remove", path));
  }
  return {};
}

}  // namespace

Result<FileInfo> statFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(errnoError(errno, "stat", path));
  return infoOf(st);
}

Status setModTime(const std::string& path, TimePoint time) {
  const auto since = time.time_since_epoch();
  // Rounding down keeps the remainder from going negative before 1970, which utimensat would
  // refuse: -1.5 s becomes -2 s plus 500,000,000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(secs.count());
  times[1].tv_nsec = static_cast<long>((since - secs).count());
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return fail(errnoError(errno, "set time", path));
  }
  return {};
}

Result<FileInfo> lstatFile(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(errnoError(errno, "lstat", path));
  return infoOf(st);
}

Result<std::string> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(errnoError(errno, "open", path));
  struct stat st{};
  std::string data;
  // The size is only a hint to save reallocations. A file may grow, or report 0 as those in /proc
  // do, so the loop reads until read returns 0.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError(errno, "read", path));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// Makes missing parents first, each with the same mode less the umask: for a/b/c with only a
// present, it makes a/b and then a/b/c.
Status makeDirs(const std::string& path, int mode) {
  if (path.empty()) return {};
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(errnoError(ENOTDIR, "mkdir", path));
  }
  const std::string parent = parentPath(path);
  if (parent != path && parent != "." && parent != "/") {
    auto made = makeDirs(parent, mode);
    if (!made) return made;
  }
  // EEXIST is accepted because another process may make the folder between the stat and this call.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return fail(errnoError(errno, "mkdir", path));
  }
  return {};
}

// rename swaps the name in one step, so a reader of the target path finds either the old file or
// the new one. Both paths must be on the same filesystem.
Status moveReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(errnoError(errno, "rename " + from, to));
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(errnoError(errno, "remove", path));
  return {};
}

Status removeAll(const std::string& path) { return removeTree(path); }

Status removeFolder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return fail(errnoError(errno, "remove", path));
  return {};
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(errnoError(errno, "open", path));
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    // Without this skip removeTree would recurse into the folder itself and its parent.
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Status makeExecutable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(errnoError(errno, "stat", path));
  // Execute wherever reading is allowed: r-- -> r-x for owner, group and others alike.
  const mode_t mode = st.st_mode | ((st.st_mode & 0444) >> 2);
  // For 0640, the read bits 0440 shift to 0110 and give 0750. The mask drops the file type bits
  // that st_mode also carries.
  if (::chmod(path.c_str(), mode & 07777) != 0) return fail(errnoError(errno, "chmod", path));
  return {};
}

// ---- File --------------------------------------------------------------------------------

Result<File> File::openRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, "open", path));
  return File(fd, path);
}

Result<File> File::create(const std::string& path, int mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(errnoError(errno, "open", path));
  return File(fd, path);
}

// Unlinking first gives the name a new inode, so a process still using the old file keeps its
// contents, where create would truncate them. O_EXCL makes the open fail if the name reappears in
// between.
Result<File> File::createFresh(const std::string& path, int mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(errnoError(errno, "remove", path));
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(errnoError(errno, "open", path));
  return File(fd, path);
}

Result<size_t> File::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(errnoError(errno, "read", path_));
  }
}

// pread leaves the file position alone, so this does not disturb read.
Result<size_t> File::readAt(int64_t offset, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(),
                        static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(errnoError(errno, "read", path_));
  }
}

Status File::write(std::string_view data) {
  return writeAll(static_cast<int>(handle_), data, path_);
}

Status File::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return fail(errnoError(errno, "fsync", path_));
  return {};
}

Status File::close() {
  if (handle_ < 0) return {};
  const int fd = static_cast<int>(handle_);
  // Cleared before the call because Linux frees the descriptor even when close reports an error; a
  // second close could hit a reused number.
  handle_ = -1;
  if (::close(fd) != 0) return fail(errnoError(errno, "close", path_));
  return {};
}

}  // namespace morvane::os
