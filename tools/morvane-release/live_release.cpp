/*
 * Makes a manifest live by writing the history, then the signature, then the manifest, and returns
 * at the first step that fails. Both history calls come before any served file is touched, so a
 * failure there leaves the channel as it was.
 */
#include "tools/morvane-release/live_release.hpp"

#include <chrono>

#include "os/os.hpp"
#include "tools/morvane-release/publish_history.hpp"
#include "tools/morvane-release/site_layout.hpp"
#include "tools/morvane-release/validator_time.hpp"

namespace morvane::tool {

Result<LiveRelease> putLive(const std::string& site, const std::string& channel,
                            const std::string& text, const std::optional<std::string>& signature) {
  if (auto known = recordUnrecordedRelease(site, channel); !known) {
    return fail(std::move(known.error()));
  }
  auto recorded = recordRelease(site, channel, text, std::chrono::system_clock::now());
  if (!recorded) return fail(std::move(recorded.error()));
  LiveRelease live;
  live.manifestPath = manifestFile(site, channel);
  const std::string signaturePath = signatureFile(site, channel);
  if (signature) {
    // The old time has to be read before replaceFile puts a new file at this path; dateAfter needs
    // it afterwards.
    const auto replaced = modTimeOf(signaturePath);
    auto written = os::replaceFile(signaturePath, *signature, 0644);
    if (!written) return fail(std::move(written.error()));
    if (auto dated = dateAfter(signaturePath, replaced); !dated) {
      return fail(std::move(dated.error()));
    }
    live.signaturePath = signaturePath;
  }
  const auto replaced = modTimeOf(live.manifestPath);
  auto written = os::replaceFile(live.manifestPath, text, 0644);
  if (!written) return fail(std::move(written.error()));
  if (auto dated = dateAfter(live.manifestPath, replaced); !dated) {
    return fail(std::move(dated.error()));
  }
  // The removal waits until the unsigned manifest is in place, or the earlier signed one would be
  // served for a moment without its signature. A missing file is no error: the channel may never
  // have been signed.
  if (!signature) {
    if (auto gone = os::removeFile(signaturePath);
        !gone && !is(gone.error(), std::errc::no_such_file_or_directory)) {
      return fail(std::move(gone.error()));
    }
  }
  return live;
}

}  // namespace morvane::tool
