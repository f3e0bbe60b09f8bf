#include <cerrno>
#include <cstdlib>

#include "os/os.hpp"

namespace morvane::os {

// An unset variable and an empty one both give an empty string.
std::string getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

}  // namespace morvane::os

namespace morvane::os {

Status setEnv(const std::string& name, const std::string& value) {
  // Called on the main thread before any other starts (os.hpp).
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {  // NOLINT(concurrency-mt-unsafe)
    return fail(errnoError(errno, "setenv", name));
  }
  return {};
}

}  // namespace morvane::os
