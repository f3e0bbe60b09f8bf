// Where per-user data lives on Linux, by the XDG base directory rules.
#include <string>

#include "os/os.hpp"

namespace morvane::os {

Result<std::string> userDataDir() {
  // A relative XDG_DATA_HOME is invalid by the XDG rules and would name another folder
  // in every working folder.
  std::string xdg = getEnv("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = getEnv("HOME");
  if (home.empty()) return fail(makeError(errc::not_set, "HOME is not set"));
  return joinPath(home, ".local/share");
}

}  // namespace morvane::os
