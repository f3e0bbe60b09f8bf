// A file descriptor closed on every way out of the scope that took it.
#pragma once

#include <unistd.h>

#include "base/unique_handle.hpp"

namespace morvane::os {

struct FdKind {
  using Value = int;
  static int invalid() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  static void close(int fd) { ::close(fd); }
};

using Fd = UniqueHandle<FdKind>;

}  // namespace morvane::os
