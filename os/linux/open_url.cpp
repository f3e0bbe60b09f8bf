// The user's default browser, through the desktop's own opener.
#include <string>

#include "os/os.hpp"

namespace morvane::os {

Status openUrl(const std::string& url) { return startProcess("xdg-open", {url}, "/"); }

}  // namespace morvane::os
