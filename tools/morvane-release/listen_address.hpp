// The address a server listens on, as given on the command line: "127.0.0.1:8080",
// "[::1]:8443", "0.0.0.0:80". Port 0 picks any free port.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::tool {

struct ListenAddress {
  std::string host;  // without brackets: "::1"
  int port = 0;

  // host and port as a URL writes them: "127.0.0.1:8080", "[::1]:8443".
  std::string authority(int actualPort) const;
};

Result<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace morvane::tool
