// Where a published release lies in a site folder. The folder is served as plain static
// files, so these paths are the site's addresses as well (release/site.hpp):
//   api/v1/game/manifest            the default release, at /api/v1/game/manifest
//   api/v1/game/manifest.<channel>  a channel's release, at /api/v1/game/manifest?channel=<channel>
//   <manifest file>.sig             its signature, at /api/v1/game/manifest.sig[?channel=<channel>]
//   game/blobs/<sha256>             every file's bytes, at /game/blobs/<sha256>
//   game/index/<sha256>             the chunk index of a blob of at least 1 MiB
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "release/site.hpp"

namespace morvane::tool {

inline constexpr std::string_view manifestFileName = "manifest";
inline constexpr std::string_view signatureSuffix = ".sig";

// Site folder -> the folder that holds the manifests.
std::string manifestDir(std::string_view site);
// The manifest file of `channel`; the empty channel is the default release.
std::string manifestFile(std::string_view site, std::string_view channel);
// The signature file beside the manifest file of `channel`.
std::string signatureFile(std::string_view site, std::string_view channel);
std::string blobsDir(std::string_view site);
std::string blobFile(std::string_view site, std::string_view digest);
std::string indexDir(std::string_view site);
std::string indexFile(std::string_view site, std::string_view digest);

// A channel name becomes part of a file name, so only [A-Za-z0-9._-] is allowed; "sig" and
// names ending in ".sig" would take the place of a signature file.
bool validChannel(std::string_view channel) noexcept;
// The channel a manifest file name stands for: "" for "manifest", "beta" for
// "manifest.beta"; false for any other name.
bool channelOfManifestFile(std::string_view name, std::string* channel);
// Error (errc::invalid_argument) naming the channel when it is not valid; empty is valid.
Status checkChannel(std::string_view channel);

}  // namespace morvane::tool
