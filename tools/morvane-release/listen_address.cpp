/*
 * Splits HOST:PORT into its parts and joins them again for a URL, adding brackets when the host
 * holds a colon.
 */
#include "tools/morvane-release/listen_address.hpp"

#include "release/manifest.hpp"

namespace morvane::tool {

std::string ListenAddress::authority(int actualPort) const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(actualPort);
}

Result<ListenAddress> parseListenAddress(std::string_view text) {
  const auto refuse = [&] {
    return fail(makeError(errc::invalid_argument,
                          "listen address " + quoted(text) +
                              ": expected HOST:PORT, e.g. 127.0.0.1:8080 or [::1]:8080"));
  };
  ListenAddress address;
  std::string_view port;
  if (text.starts_with('[')) {
    // For "[::1]:8080" the close is at 4, so the host is "::1" and the port starts at 6.
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return refuse();
    address.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return refuse();
    address.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // "::1:8080" without brackets is ambiguous, so it is refused.
    if (address.host.find(':') != std::string::npos) return refuse();
  }
  // Five digits at most keep stoi within int; the digit check below also bars the signs and spaces
  // that stoi would accept.
  if (address.host.empty() || port.empty() || port.size() > 5) return refuse();
  for (const char c : port) {
    if (c < '0' || c > '9') return refuse();
  }
  address.port = std::stoi(std::string(port));
  if (address.port > 65535) return refuse();
  return address;
}

}  // namespace morvane::tool
