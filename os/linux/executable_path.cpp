// The running executable's own file.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/os.hpp"

namespace morvane::os {

Result<std::string> executablePath() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return fail(errnoError(errno, "readlink", "/proc/self/exe"));
    // readlink cuts a long path without an error, so a result that fills the buffer may be
    // incomplete: 4096 bytes read of 4096 means another try with 8192.
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string_view executableSuffix() noexcept { return {}; }

}  // namespace morvane::os
