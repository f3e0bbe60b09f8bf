// The OS seam: every call the library and the launcher make into the operating system
// goes through these small functions. One implementation folder per platform
// (os/linux, os/windows); nothing above this header knows which one it runs on.
//
// Paths are UTF-8 text everywhere; the Windows implementation converts to UTF-16 at
// each Win32 call.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace morvane::os {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// ---- environment and paths -------------------------------------------------------------

// The variable's value, or empty text when it is unset.
std::string getEnv(const std::string& name);
// Sets a variable of this process; processes it starts afterwards inherit it. Main
// thread, before any other task runs.
Status setEnv(const std::string& name, const std::string& value);

// The platform's path separator: '\\' on Windows, '/' elsewhere.
char pathSeparator() noexcept;

// `a` and `b` joined with one separator, then cleaned: repeated separators collapsed,
// "." elements dropped, ".." resolved against the element before it.
std::string joinPath(std::string_view a, std::string_view b);
// The lexical cleaning that joinPath applies; an empty path becomes ".".
std::string cleanPath(std::string_view path);
// The folder part of a path (without its last element); "." when there is none.
std::string parentPath(std::string_view path);
// A release path ("bin/game.exe") below `dir`, each "/" turned into the separator.
std::string releasePathOnDisk(std::string_view dir, std::string_view releasePath);

// The per-user data folder where the launcher keeps its home, e.g.
// %LOCALAPPDATA% or $XDG_DATA_HOME (else $HOME/.local/share). Error when unknown.
Result<std::string> userDataDir();
// The path of the running executable.
Result<std::string> executablePath();
// What the names of executables end in: ".exe" on Windows, nothing elsewhere.
std::string_view executableSuffix() noexcept;
// The command-line arguments after the program's name, as UTF-8: main's argv on Linux; on
// Windows the UTF-16 command line split by the Windows rules (main's argv there is in the
// ANSI code page, which cannot hold every character of a link).
std::vector<std::string> commandLineArguments(int argc, char** argv);
// `path` made absolute against the current folder and cleaned; empty text when it
// cannot be resolved. No file is looked up.
std::string absolutePath(std::string_view path);
// Whether two path texts name the same file, compared as the platform's file names are
// (case-insensitive on Windows). Nothing is looked up on the disk.
bool samePathText(std::string_view a, std::string_view b);

// Whether `a` and `b` name the same file, however each is spelled: when both exist, the
// file system's own identity decides (device and inode; volume serial and file index),
// so a link or another spelling of the same file counts as the same. Otherwise the
// absolute paths are compared, with symbolic links resolved as far as the path exists
// (Linux) or without letter case (Windows).
bool sameFile(std::string_view a, std::string_view b);

// The local time zone's offset from UTC, in seconds, at `t`.
int utcOffsetSeconds(TimePoint t);

// ---- files -----------------------------------------------------------------------------

struct FileInfo {
  int64_t size = 0;
  TimePoint modTime{};
  bool isDirectory = false;
  bool isRegular = false;
  bool isSymlink = false;  // lstat-style: set when the path itself is a link
};

Result<FileInfo> statFile(const std::string& path);
// Sets the modification time of `path` (a file, followed through a link) to `time`.
Status setModTime(const std::string& path, TimePoint time);
// Like statFile, but a symbolic link is reported as itself (isSymlink).
Result<FileInfo> lstatFile(const std::string& path);

Result<std::string> readFile(const std::string& path);
// Creates or truncates `path` with `mode` and writes `data` with one write.
Status writeFile(const std::string& path, std::string_view data, int mode);
// Creates `path` with every missing parent (mode 0755); an existing folder is fine.
Status makeDirs(const std::string& path, int mode = 0755);
// Moves `from` to `to`, replacing a file that already has the target name.
Status moveReplace(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);
// Replaces `path` whole with `data`: a fresh temporary file beside it is written, flushed
// to the disk and renamed over `path`, so a crash at any moment leaves the old contents
// or the new ones, never a mix or an empty file. On failure `path` is untouched.
Status replaceFile(const std::string& path, std::string_view data, int mode);
// Makes the bytes of `paths` (files below `root`) durable before anything that names
// them is written. Linux flushes root's file system once (syncfs), whatever the list;
// Windows flushes each listed file.
Status syncFiles(const std::string& root, const std::vector<std::string>& paths);
// Puts `fresh` in place of `target` and keeps the replaced file as `old` (any earlier
// `old` goes). Linux: `old` becomes a second name of the replaced file, then one rename
// brings `fresh` in, so `target` always names a whole file. Windows: `old` becomes a copy
// of `target`, then one move brings `fresh` in; where that move is refused (a running
// executable cannot be replaced) `target` is moved to `old`, then `fresh` comes in, and
// when that second move fails the first is undone. When `target` is missing, `fresh`
// simply comes in.
Status swapIn(const std::string& fresh, const std::string& target, const std::string& old);
// The temporary file this process writes beside `path` before renaming it over `path`:
// "." + the name + ".tmp-" + the process id, in the same folder. Unique to the process, so
// two processes never write one temporary file.
std::string temporarySibling(std::string_view path);
// Removes the temporary siblings of `path` that any process left (a killed run's), and
// nothing else: only regular files named as temporarySibling names them.
void removeTemporarySiblings(const std::string& path);
// Whether `name` is the name temporarySibling gives to a file called `of`, for any process.
bool isTemporarySiblingName(std::string_view name, std::string_view of);
// The id of this process.
int64_t processId() noexcept;
// Free bytes for an unprivileged writer on the file system that holds `path`.
Result<int64_t> freeSpace(const std::string& path);
// Removes an empty folder; a folder with anything in it stays (an error).
Status removeFolder(const std::string& path);
// Removes a folder and everything in it; a missing folder is fine.
Status removeAll(const std::string& path);
// The names (not paths) in a folder, "." and ".." left out.
Result<std::vector<std::string>> listDir(const std::string& path);
// Gives a file the execute bits that match its read bits (no-op on Windows).
Status makeExecutable(const std::string& path);

// An open file, closed by its destructor.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens for reading.
  static Result<File> openRead(const std::string& path);
  // Opens for reading and writing, created if missing, truncated if present.
  static Result<File> create(const std::string& path, int mode);
  // Makes `path` anew for reading and writing: whatever bore the name (a leftover file, a
  // planted link) is removed first, and the file is then created exclusively and without
  // following a link, so nothing that was already there is ever opened or written through.
  // Fails when the name is taken again in between.
  static Result<File> createFresh(const std::string& path, int mode);
  // Opens write-only, created with `mode` if missing; every write lands at the end of the
  // file, also while another process appends to it (two launchers share one log).
  static Result<File> openAppend(const std::string& path, int mode);

  // Reads up to buffer.size() bytes; 0 at the end of the file.
  Result<size_t> read(std::span<char> buffer);
  // Reads up to buffer.size() bytes from `offset` on; 0 at or past the end of the file.
  // Where read() goes on from afterwards is unspecified: a file is read one way or the
  // other.
  Result<size_t> readAt(int64_t offset, std::span<char> buffer);
  // Writes all of `data`.
  Status write(std::string_view data);
  // Flushes what was written to the disk.
  Status sync();
  // Closes now; the destructor then does nothing.
  Status close();
  bool isOpen() const noexcept;
  const std::string& path() const noexcept { return path_; }

 private:
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  intptr_t handle_ = -1;
  std::string path_;
};

// ---- signatures ------------------------------------------------------------------------

// Checks an ECDSA signature over P-256 with SHA-256, the form `openssl dgst -sha256 -sign`
// writes. `publicKey` is the DER SubjectPublicKeyInfo of the signer's key (what `openssl
// pkey -pubout -outform DER` writes), `signature` the DER ECDSA-Sig-Value over `data`.
// An error (errc::bad_key) when `publicKey` is not a P-256 public key; the key is looked at
// before anything else, so an empty signature tests the key alone. Otherwise whether the
// signature is a strict DER encoding that verifies for `data`; any other signature,
// malformed ones included, gives false. Any task.
Result<bool> verifySignature(std::string_view publicKey, std::string_view data,
                             std::string_view signature);

// ---- processes and the desktop ---------------------------------------------------------

// Starts `program` with `args` (argv[0] is `program` itself; `args` follow, each one
// argument, unchanged), working folder `workDir`, the environment inherited, standard
// streams on the null device. Does not wait; the child outlives the caller and leaves
// no zombie behind.
Status startProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir);

// Opens an address in the user's default browser; does not wait.
Status openUrl(const std::string& url);

// Maps the "morvane://" scheme to `launcherPath` for the current user.
Status registerUrlHandler(const std::string& launcherPath);

// A modal warning titled "MORVANE" with one OK button; returns when dismissed. Falls back
// to a line on standard error where no window can be shown.
void alert(const std::string& text);

// Whether the game runs, so that its files must not be replaced now. Windows: `executable`
// opened without sharing fails with a sharing violation. Linux: a process other than
// this one runs `executable`, or holds open or has mapped a file inside `gameDir` (a
// game started by a script or run under Wine shows only that way). Processes that
// cannot be looked into are skipped.
bool inUse(const std::string& executable, const std::string& gameDir);

}  // namespace morvane::os
