/*
 * Builds the paths of a published site's files and decides which channel names may become part of
 * them. channelOfManifestFile undoes the naming done in manifestFile, so a folder listing can be
 * turned back into channels. The path builders do not check their arguments; a channel from
 * outside has to pass validChannel or checkChannel first.
 */
#include "tools/morvane-release/site_layout.hpp"

#include "os/os.hpp"
#include "release/manifest.hpp"

namespace morvane::tool {

std::string manifestDir(std::string_view site) { return os::joinPath(site, "api/v1/game"); }

std::string manifestFile(std::string_view site, std::string_view channel) {
  std::string name(manifestFileName);
  if (!channel.empty()) {
    name += '.';
    name += channel;
  }
  return os::joinPath(manifestDir(site), name);
}

std::string signatureFile(std::string_view site, std::string_view channel) {
  return manifestFile(site, channel) + std::string(signatureSuffix);
}

std::string blobsDir(std::string_view site) { return os::joinPath(site, "game/blobs"); }

std::string blobFile(std::string_view site, std::string_view digest) {
  return os::joinPath(blobsDir(site), digest);
}

std::string indexDir(std::string_view site) { return os::joinPath(site, "game/index"); }

std::string indexFile(std::string_view site, std::string_view digest) {
  return os::joinPath(indexDir(site), digest);
}

bool validChannel(std::string_view channel) noexcept {
  // The signatures of the default release and of "beta" are "manifest.sig" and
  // "manifest.beta.sig", the very names the channels "sig" and "beta.sig" would give their
  // manifests.
  if (channel == signatureSuffix.substr(1) || channel.ends_with(signatureSuffix)) return false;
  for (const char c : channel) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool channelOfManifestFile(std::string_view name, std::string* channel) {
  if (name == manifestFileName) {
    channel->clear();
    return true;
  }
  // The size test keeps the index in range and refuses "manifest." with nothing after the dot.
  // "manifest.beta" has its dot at index 8 and yields "beta" from index 9.
  if (name.size() <= manifestFileName.size() + 1 || !name.starts_with(manifestFileName) ||
      name[manifestFileName.size()] != '.') {
    return false;
  }
  const std::string_view rest = name.substr(manifestFileName.size() + 1);
  if (!validChannel(rest)) return false;
  channel->assign(rest);
  return true;
}

Status checkChannel(std::string_view channel) {
  if (validChannel(channel)) return {};
  return fail(
      makeError(errc::invalid_argument,
                "channel " + quoted(channel) +
                    ": a channel name may hold only letters, digits, \".\", \"_\" and \"-\", "
                    "and may neither be \"sig\" nor end in \".sig\""));
}

}  // namespace morvane::tool
