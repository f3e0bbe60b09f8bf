// Where per-user data lives on Windows: the local (not roaming) application data.
#include "os/os.hpp"

namespace morvane::os {

Result<std::string> userDataDir() {
  std::string dir = getEnv("LOCALAPPDATA");
  if (dir.empty()) return fail(makeError(errc::not_set, "LOCALAPPDATA is not set"));
  return dir;
}

}  // namespace morvane::os
