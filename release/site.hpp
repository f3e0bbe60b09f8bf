// The site a launcher is stamped with, and what it asks that site for.
//
// The launcher appends each route to the stamped address as it is, so the address must end
// neither in "/" nor in a query or fragment; and since code and data come from it, it must
// be https, http being kept for trials on this machine (a loopback host).
//   manifest   Site + "/api/v1/game/manifest", with "?channel=" + channel for a channel
//   signature  Site + "/api/v1/game/manifest.sig", with the same query
//   blob       Site + "/game/blobs/" + the file's SHA-256 (the launcher's own build too)
//   index      Site + "/game/index/" + the blob's SHA-256: its chunk index, for blobs of
//              at least 1 MiB (docs/chunk-index.md)
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane {

inline constexpr std::string_view manifestRoute = "/api/v1/game/manifest";
inline constexpr std::string_view signatureRoute = "/api/v1/game/manifest.sig";
inline constexpr std::string_view blobRoute = "/game/blobs/";
inline constexpr std::string_view indexRoute = "/game/index/";

// The manifest of `channel` (empty: the default release); the channel goes in as it is.
std::string manifestAddress(std::string_view site, std::string_view channel);
// The signature of that manifest.
std::string signatureAddress(std::string_view site, std::string_view channel);
// The bytes whose SHA-256 is `digest`.
std::string blobAddress(std::string_view site, std::string_view digest);
// The chunk index of that blob.
std::string indexAddress(std::string_view site, std::string_view digest);

// No error when `url` is fit to be a launcher's site; otherwise an error
// (errc::invalid_argument) that says what is wrong with it.
Status checkSiteUrl(std::string_view url);

// Whether `host` (as written in a URL: "localhost", "127.0.0.1", "[::1]") is this machine.
bool loopbackHost(std::string_view host) noexcept;

}  // namespace morvane
