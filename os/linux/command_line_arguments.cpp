/*
 * Copies the arguments after the program name; argc 0 gives none.
 */
#include "os/os.hpp"

namespace morvane::os {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace morvane::os
