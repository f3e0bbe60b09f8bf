#include <cstdlib>

#include "os/os.hpp"

namespace morvane::os {

std::string getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

}  // namespace morvane::os
