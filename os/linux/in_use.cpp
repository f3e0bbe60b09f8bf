// Whether the game runs: some process executes the very file (same device and inode) that
// the update would replace. Processes of other users cannot be looked into and count as
// not running it.
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "os/os.hpp"

namespace morvane::os {
namespace {

bool isProcessId(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

}  // namespace

bool inUse(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  auto processes = listDir("/proc");
  if (!processes) return false;
  for (const auto& name : *processes) {
    if (!isProcessId(name)) continue;
    struct stat running {};
    const std::string exe = "/proc/" + name + "/exe";
    if (::stat(exe.c_str(), &running) != 0) continue;
    if (running.st_dev == target.st_dev && running.st_ino == target.st_ino) return true;
  }
  return false;
}

}  // namespace morvane::os
