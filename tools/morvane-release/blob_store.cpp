// The publishing tool runs on Linux only, so the store talks POSIX directly: it needs
// O_NOFOLLOW, fstat on the open file and read-ahead advice, which the portable file
// layer does not offer.
#include "tools/morvane-release/blob_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "os/linux/fd.hpp"
#include "release/manifest.hpp"

namespace morvane::tool {
namespace {

using os::Fd;

Result<int> openSource(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) {
      return fail(makeError(errc::invalid_argument, "symbolic link: " + quoted(path)));
    }
    return fail(errnoError(errno, "open", path));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(errnoError(errno, "stat", path));
  if (!S_ISREG(st.st_mode)) {
    return fail(makeError(errc::invalid_argument, "not a regular file: " + quoted(path)));
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd.release();
}

Result<size_t> readSome(int fd, std::span<char> buffer, const std::string& path) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(errnoError(errno, "read", path));
  }
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError(errno, "write", path));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A temporary blob, removed unless it was renamed into place.
class TemporaryBlob {
 public:
  TemporaryBlob(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TemporaryBlob(const TemporaryBlob&) = delete;
  TemporaryBlob& operator=(const TemporaryBlob&) = delete;
  ~TemporaryBlob() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const noexcept { return fd_.get(); }
  const std::string& path() const noexcept { return path_; }

  Status close() {
    if (::close(fd_.release()) != 0) return fail(errnoError(errno, "close", path_));
    return {};
  }
  // Renames the file to `target` unless something is there already: two workers that
  // hashed the same bytes at once race here, and exactly one of them wins. Returns
  // whether this call put the file in place; the loser's copy is removed with it.
  Result<bool> renameToIfAbsent(const std::string& target) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      path_.clear();
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS)
      return fail(errnoError(errno, "rename " + path_, target));
    // A file system without the no-replace rename: a hard link is created only where no
    // name exists, which gives the same single winner.
    if (::link(path_.c_str(), target.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    return fail(errnoError(errno, "link " + path_, target));
  }
  Status renameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return fail(errnoError(errno, "rename " + path_, target));
    }
    path_.clear();
    return {};
  }

 private:
  Fd fd_;
  std::string path_;
};

}  // namespace

Result<FileDigest> hashFileWith(const std::string& path, std::span<char> buffer,
                                std::atomic<int64_t>* progress) {
  auto opened = openSource(path);
  if (!opened) return fail(std::move(opened.error()));
  Fd fd(*opened);
  Sha256 hasher;
  int64_t total = 0;
  for (;;) {
    auto got = readSome(fd.get(), buffer, path);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.data(), *got));
    total += static_cast<int64_t>(*got);
    if (progress != nullptr)
      progress->fetch_add(static_cast<int64_t>(*got), std::memory_order_relaxed);
  }
  return FileDigest{hasher.hexDigest(), total};
}

BlobStore::BlobStore(std::string dir) : dir_(std::move(dir)) {}

std::string BlobStore::pathOf(std::string_view digest) const {
  std::string path = dir_;
  path += '/';
  path += digest;
  return path;
}

bool BlobStore::has(std::string_view digest, int64_t size) const {
  struct stat st{};
  return ::lstat(pathOf(digest).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size;
}

std::string BlobStore::temporaryName() {
  return pathOf(".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(sequence_.fetch_add(1, std::memory_order_relaxed)));
}

Result<BlobStore::Stored> BlobStore::put(const std::string& path, std::span<char> buffer,
                                         std::atomic<int64_t>* progress) {
  auto opened = openSource(path);
  if (!opened) return fail(std::move(opened.error()));
  Fd source(*opened);
  return putStream([&](std::span<char> into) { return readSome(source.get(), into, path); }, buffer,
                   progress);
}

Result<BlobStore::Stored> BlobStore::putStream(const Reader& read, std::span<char> buffer,
                                               std::atomic<int64_t>* progress) {
  const std::string tempPath = temporaryName();
  const int tempFd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (tempFd < 0) return fail(errnoError(errno, "open", tempPath));
  TemporaryBlob temp(tempFd, tempPath);

  Sha256 hasher;
  int64_t total = 0;
  for (;;) {
    auto got = read(buffer);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    const std::string_view chunk(buffer.data(), *got);
    hasher.update(chunk);
    auto written = writeAll(temp.fd(), chunk, temp.path());
    if (!written) return fail(std::move(written.error()));
    total += static_cast<int64_t>(*got);
    if (progress != nullptr)
      progress->fetch_add(static_cast<int64_t>(*got), std::memory_order_relaxed);
  }
  auto closed = temp.close();
  if (!closed) return fail(std::move(closed.error()));

  Stored stored{hasher.hexDigest(), total, false};
  // A blob already in place is kept as it is: rewriting it would change nothing but its
  // time stamps, and a server may be sending it right now.
  if (has(stored.sha256, total)) return stored;
  const std::string target = pathOf(stored.sha256);
  auto placed = temp.renameToIfAbsent(target);
  if (!placed) return fail(std::move(placed.error()));
  if (*placed) {
    stored.written = true;
    return stored;
  }
  // Another worker placed the same digest first; only a damaged leftover of the wrong
  // size is replaced.
  if (has(stored.sha256, total)) return stored;
  auto renamed = temp.renameTo(target);
  if (!renamed) return fail(std::move(renamed.error()));
  stored.written = true;
  return stored;
}

}  // namespace morvane::tool
