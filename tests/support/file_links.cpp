/*
 * Makes links with the POSIX calls and reports a failure as false, an existing name at `link`
 * included.
 */
#include "tests/support/file_links.hpp"

#include <unistd.h>

namespace morvane::test {

bool makeSymlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool makeHardLink(const std::string& target, const std::string& link) {
  return ::link(target.c_str(), link.c_str()) == 0;
}

}  // namespace morvane::test
