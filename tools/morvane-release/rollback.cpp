/*
 * Puts an earlier release of a channel live again by taking its manifest from the history, giving
 * it a new time and channel, and writing it out as the live one. The manifest is changed first,
 * then checked, encoded and signed, so the checks and the signature apply to what goes live. No
 * blobs are copied: the release must still find its files in the store. Every step that can refuse
 * comes before putLive.
 */
#include "tools/morvane-release/rollback.hpp"

#include <chrono>
#include <optional>

#include "base/quote.hpp"
#include "os/os.hpp"
#include "tools/morvane-release/blob_store.hpp"
#include "tools/morvane-release/installable.hpp"
#include "tools/morvane-release/live_release.hpp"
#include "tools/morvane-release/packs.hpp"
#include "tools/morvane-release/publish_history.hpp"
#include "tools/morvane-release/signing_key.hpp"
#include "tools/morvane-release/site_layout.hpp"
#include "tools/morvane-release/site_lock.hpp"

namespace morvane::tool {
namespace {

std::unexpected<Error> refuse(std::string what) {
  return fail(makeError(errc::invalid_argument, std::move(what)));
}

std::string channelName(const std::string& channel) {
  return channel.empty() ? std::string("the default release")
                         : "the channel " + morvane::quoted(channel);
}

// The latest release of `version` in `channel`'s history, decoded.
Result<Manifest> pastRelease(const RollbackOptions& options) {
  auto history = readHistory(options.siteDir);
  if (!history) return fail(std::move(history.error()));
  std::optional<Manifest> found;
  std::string versions;
  // The history runs oldest first and a later match overwrites an earlier one. With 1.0, 1.1, 1.0
  // published, asking for 1.0 gives the third entry, and the list for the error message holds each
  // version once.
  for (const auto& past : *history) {
    if (past.channel != options.channel) continue;
    auto text = os::readFile(past.path);
    // Unlike a copy that does not decode, one that cannot be read ends the rollback, since it
    // might be the release asked for.
    if (!text) return fail(std::move(text.error()));
    auto manifest = decodeManifest(*text);
    if (!manifest) continue;  // a copy that no longer reads is no release to go back to
    if (versions.find(morvane::quoted(manifest->Version)) == std::string::npos) {
      versions += (versions.empty() ? "" : ", ") + morvane::quoted(manifest->Version);
    }
    if (manifest->Version == options.version) found = std::move(*manifest);
  }
  if (found) return std::move(*found);
  return refuse("the version " + morvane::quoted(options.version) + " was never published to " +
                channelName(options.channel) + " of " + morvane::quoted(options.siteDir) +
                (versions.empty() ? std::string(" (its history is empty)")
                                  : " (its history holds " + versions + ")"));
}

// Counts every missing blob but names only the first. The launcher is looked at last, so it is
// named only when all game files are there. The pointers borrow from the manifest, which must
// outlive the loop.
Status checkBlobs(const std::string& site, const Manifest& manifest) {
  const BlobStore store(blobsDir(site));
  std::vector<const File*> files;
  for (const File& file : manifest.Files) files.push_back(&file);
  if (manifest.Launcher) files.push_back(&*manifest.Launcher);
  int64_t missing = 0;
  const File* first = nullptr;
  for (const File* file : files) {
    if (store.has(file->SHA256, file->Size)) continue;
    if (!first) first = file;
    ++missing;
  }
  if (missing == 0) return {};
  return refuse("the release " + morvane::quoted(manifest.Version) + " cannot go live again: " +
                std::to_string(missing) + " of its blobs are no longer in the site, the first " +
                "for " + morvane::quoted(first->Path) + " (" + first->SHA256 +
                "); publish its game folder instead");
}

// Later than now's whole second and than the live release, so that no launcher holding
// the live one takes the rollback for a replay, even with the clock set back.
os::TimePoint newPublishedAt(const std::string& site, const std::string& channel) {
  // Whole seconds throughout. With now at 12:00:05.7, a live release of 12:00:03 gives 12:00:05,
  // one of 12:00:05 gives 12:00:06, and one of 12:00:09.4 gives 12:00:10. A live manifest that is
  // absent or does not decode leaves the clock's time.
  os::TimePoint at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (auto text = os::readFile(manifestFile(site, channel))) {
    if (auto live = decodeManifest(*text); live && live->PublishedAt >= at) {
      at = std::chrono::floor<std::chrono::seconds>(live->PublishedAt) + std::chrono::seconds(1);
    }
  }
  return at;
}

}  // namespace

Result<RollbackReport> rollback(const RollbackOptions& options) {
  if (Status channel = checkChannel(options.channel); !channel) {
    return fail(std::move(channel.error()));
  }
  std::optional<SigningKey> signingKey;
  // The key is loaded before the site is locked, so a bad key file fails without holding up other
  // work on the site.
  if (!options.signKey.empty()) {
    auto loaded = SigningKey::load(options.signKey);
    if (!loaded) return fail(std::move(loaded.error()));
    signingKey = std::move(*loaded);
  }
  // Held until the function returns: the history, the live release's time and the blobs looked at
  // below must still hold when the new manifest is written.
  auto lock = SiteLock::take(options.siteDir);
  if (!lock) return fail(std::move(lock.error()));

  auto past = pastRelease(options);
  if (!past) return fail(std::move(past.error()));
  RollbackReport report;
  Manifest& manifest = report.manifest;
  manifest = std::move(*past);
  manifest.PublishedAt = newPublishedAt(options.siteDir, options.channel);
  manifest.Channel = options.channel;
  if (Status rule = checkInstallable(manifest); !rule) return fail(std::move(rule.error()));
  if (Status blobs = checkBlobs(options.siteDir, manifest); !blobs) {
    return fail(std::move(blobs.error()));
  }
  // Packs only save requests: one a prune has taken is left out rather than named missing.
  std::erase_if(manifest.Packs, [&](const std::string& pack) {
    // Any failure to read the index drops the pack. The files stay available, as checkBlobs has
    // just found each one in the store.
    return !readPackIndex(options.siteDir, pack).has_value();
  });

  auto text = encodeManifest(manifest, true);
  if (!text) return fail(std::move(text.error()));
  *text += "\n";
  std::optional<std::string> signature;
  if (signingKey) {
    // The signature covers the text with its final newline, the very bytes handed to putLive.
    // Changing the text after this point would make it fail to verify.
    auto made = signingKey->sign(*text);
    if (!made) return fail(std::move(made.error()));
    signature = std::move(*made);
  }
  auto live = putLive(options.siteDir, options.channel, *text, signature);
  if (!live) return fail(std::move(live.error()));
  report.manifestPath = std::move(live->manifestPath);
  report.signaturePath = std::move(live->signaturePath);
  return report;
}

}  // namespace morvane::tool
