/*
 * Builds the addresses asked of a site by plain concatenation, and checks beforehand that a site
 * address can bear it. The builders validate nothing themselves, so they rely on an address that
 * checkSiteUrl has accepted. That check goes from the characters to the scheme, then to the host
 * and port, and stops at the first fault; its last step allows http only when the host is a
 * loopback one.
 */
#include "release/site.hpp"

#include <string>

#include "base/ascii.hpp"
#include "release/manifest.hpp"

namespace morvane {
namespace {

std::unexpected<Error> refuse(std::string_view url, std::string_view why) {
  return fail(
      makeError(errc::invalid_argument, "site address " + quoted(url) + ": " + std::string(why)));
}

bool allDigits(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// 127.0.0.0/8 written as four decimal octets.
bool loopbackIpv4(std::string_view host) noexcept {
  // Four octets must be spelt out: "127.1" ends with a count of 2 and is refused, and "127.0.0.1."
  // fails on its empty last part.
  int octets = 0;
  while (true) {
    const size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // The digit and length tests come before std::stoi, which would otherwise throw on an empty or
    // huge part and end the program, as this function is noexcept.
    if (!allDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    if (octets == 0 && part != "127") return false;
    ++octets;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return octets == 4;
}

// Splits "host:port" or "[v6]:port"; false when the port is not a number in 1..65535.
bool splitAuthority(std::string_view authority, std::string_view* host) {
  std::string_view port;
  if (authority.starts_with('[')) {
    // An IPv6 host has colons of its own, so the port is sought only after the bracket. The
    // brackets stay in the host: "[::1]:8080" gives "[::1]", the form loopbackHost compares with.
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    *host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    if (!rest.starts_with(':')) return false;
    port = rest.substr(1);
  } else {
    const size_t colon = authority.find(':');
    *host = authority.substr(0, colon);
    if (colon == std::string_view::npos) return true;
    port = authority.substr(colon + 1);
  }
  // Five digits at most keep std::stoi in range. A colon with nothing after it is refused, since
  // allDigits is false for empty text.
  return allDigits(port) && port.size() <= 5 && std::stoi(std::string(port)) >= 1 &&
         std::stoi(std::string(port)) <= 65535;
}

// The channel can open the query with "?" because the routes hold none and checkSiteUrl refuses a
// site that has one.
std::string withChannel(std::string address, std::string_view channel) {
  if (!channel.empty()) {
    address += "?channel=";
    address += channel;
  }
  return address;
}

}  // namespace

std::string manifestAddress(std::string_view site, std::string_view channel) {
  return withChannel(std::string(site) + std::string(manifestRoute), channel);
}

std::string signatureAddress(std::string_view site, std::string_view channel) {
  return withChannel(std::string(site) + std::string(signatureRoute), channel);
}

std::string blobAddress(std::string_view site, std::string_view digest) {
  return std::string(site) + std::string(blobRoute) + std::string(digest);
}

std::string indexAddress(std::string_view site, std::string_view digest) {
  return std::string(site) + std::string(indexRoute) + std::string(digest);
}

bool loopbackHost(std::string_view host) noexcept {
  return equalsIgnoringAsciiCase(host, "localhost") || host == "[::1]" || loopbackIpv4(host);
}

Status checkSiteUrl(std::string_view url) {
  for (const char c : url) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f)
      return refuse(url, "it must not hold blanks or control characters");
  }
  bool https = url.starts_with("https://");
  if (!https && !url.starts_with("http://")) {
    return refuse(url, "it must begin with https:// (http:// only for a loopback host)");
  }
  if (url.find_first_of("?#") != std::string_view::npos) {
    return refuse(url, "it must hold no query (?) and no fragment (#)");
  }
  // The scheme's length is skipped, 8 characters or 7. The authority runs to the next slash or to
  // the end, so an "@" or ":" later in the path is not looked at.
  const std::string_view rest = url.substr(https ? 8 : 7);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) {
    return refuse(url, "it must hold no user name or password");
  }
  std::string_view host;
  if (!splitAuthority(authority, &host))
    return refuse(url, "its port is not a number from 1 to 65535");
  if (host.empty() || host == "[]") return refuse(url, "it names no host");
  if (url.ends_with('/')) return refuse(url, "it must not end with \"/\"");
  if (!https && !loopbackHost(host)) {
    return refuse(url,
                  "http is only for trials on this machine (localhost, 127.0.0.1, [::1]); "
                  "a public site must use https");
  }
  return {};
}

}  // namespace morvane
