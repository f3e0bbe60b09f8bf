// How large a manifest body may be. The body is held in memory to be read, so a broken or
// hostile site must not be able to send one without end; the ceilings lie far above any
// real release.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace morvane {

// The whole body: 1 GiB. The publishing tool writes about 190 bytes an entry for a path
// of 40 characters, so this holds some 5 million files.
inline constexpr int64_t maxManifestBytes = int64_t{1} << 30;
// One JSON token (a text, a number) or one run of white space: 1 MiB. No path, version or
// digest comes near it, and it stops a body that is one endless text long before the
// whole ceiling is held in memory.
inline constexpr int64_t maxManifestTokenBytes = int64_t{1} << 20;

// Watches a body chunk by chunk as it arrives. Errors carry errc::too_large.
class ManifestBodyLimit {
 public:
  explicit ManifestBodyLimit(int64_t maxBytes = maxManifestBytes,
                             int64_t maxTokenBytes = maxManifestTokenBytes)
      : maxBytes_(maxBytes), maxTokenBytes_(maxTokenBytes) {}

  // Fails once the body so far passes either ceiling.
  Status take(std::string_view chunk);

 private:
  int64_t maxBytes_;
  int64_t maxTokenBytes_;
  int64_t total_ = 0;
  int64_t run_ = 0;  // bytes since the last structural character or quote
  bool inText_ = false;
  bool escaped_ = false;
};

}  // namespace morvane
