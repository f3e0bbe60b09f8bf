// The site address a launcher is stamped with. The launcher appends its endpoint paths to
// it as they are, so it must end neither in "/" nor in a query or fragment; and since it
// fetches code and data from it, it must be https, http being kept for trials on this
// machine (a loopback host).
#pragma once

#include <string_view>

#include "release/error.hpp"

namespace morvane::tool {

// No error when `url` is fit to be stamped into a launcher; otherwise an error
// (errc::invalid_argument) that says what is wrong with it.
Status checkSiteUrl(std::string_view url);

// Whether `host` (as written in a URL: "localhost", "127.0.0.1", "[::1]") is this machine.
bool loopbackHost(std::string_view host) noexcept;

}  // namespace morvane::tool
