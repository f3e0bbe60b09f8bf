// Whether the game runs. A native game runs its executable; a game started by a script
// only holds the script open; a Windows game under Wine has the ".exe" mapped by the
// loader. So a process counts when its executable is the game's, or when it holds open
// or has mapped any file inside the game folder. Processes of other users cannot be
// looked into and are skipped, and so is this launcher.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "os/os.hpp"

namespace morvane::os {
namespace {

bool isProcessId(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

bool isInside(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Whether the process's file descriptors name a file inside `folder`.
bool holdsOpenInside(const std::string& proc, const std::string& folder) {
  const std::string fdDir = proc + "/fd";
  DirHandle dir(::opendir(fdDir.c_str()));
  if (!dir) return false;
  char target[4096];
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!isProcessId(entry->d_name)) continue;
    const std::string link = fdDir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0 && isInside(std::string_view(target, static_cast<size_t>(n)), folder)) return true;
  }
  return false;
}

// Whether the process has a file inside `folder` mapped (a loader maps what it runs).
bool mapsInside(const std::string& proc, const std::string& folder) {
  std::unique_ptr<FILE, FileCloser> maps(std::fopen((proc + "/maps").c_str(), "re"));
  if (!maps) return false;
  char line[4096 + 256];
  while (std::fgets(line, sizeof line, maps.get()) != nullptr) {
    const char* path = std::strchr(line, '/');
    if (path == nullptr) continue;
    std::string_view mapped(path);
    if (!mapped.empty() && mapped.back() == '\n') mapped.remove_suffix(1);
    if (isInside(mapped, folder)) return true;
  }
  return false;
}

bool runsExecutable(const std::string& proc, const struct stat& executable) {
  struct stat running{};
  const std::string exe = proc + "/exe";
  return ::stat(exe.c_str(), &running) == 0 && running.st_dev == executable.st_dev &&
         running.st_ino == executable.st_ino;
}

// The folder as the kernel names it in /proc (links resolved), or empty.
std::string kernelName(const std::string& folder) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

bool inUse(const std::string& executable, const std::string& gameDir) {
  if (executable.find('\0') != std::string::npos || gameDir.find('\0') != std::string::npos) {
    return false;
  }
  struct stat exe{};
  const bool haveExe = ::stat(executable.c_str(), &exe) == 0;
  const std::string folder = kernelName(gameDir);
  if (!haveExe && folder.empty()) return false;

  DirHandle proc(::opendir("/proc"));
  if (!proc) return false;
  const std::string self = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!isProcessId(entry->d_name) || self == entry->d_name) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    if (haveExe && runsExecutable(dir, exe)) return true;
    if (folder.empty()) continue;
    if (holdsOpenInside(dir, folder) || mapsInside(dir, folder)) return true;
  }
  return false;
}

}  // namespace morvane::os
