// The published release as the site describes it: reading it, checking it, writing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/release_path.hpp"

namespace morvane {

struct File {
  std::string Path;    // "path": release path, slash-separated, relative
  int64_t Size = 0;    // "size"
  std::string SHA256;  // "sha256": 64 lowercase hex digits; the blob's name

  bool operator==(const File&) const = default;
};

struct Manifest {
  std::string Version;          // "version"
  os::TimePoint PublishedAt{};  // "publishedAt", RFC 3339
  // "channel": the channel it was published for, empty for the default release. Signed
  // with the rest, it keeps one channel's release from being served as another's.
  std::string Channel;
  std::string Executable;        // "executable", release path
  std::vector<File> Files;       // "files", in the publisher's order
  std::optional<File> Launcher;  // "launcher", left out when absent
  // "packs": blobs that hold many of the small files one after another, each with an
  // index of its files; left out when empty. Older launchers ignore the member and fetch
  // every file's own blob.
  std::vector<std::string> Packs;

  // The sum of the files' sizes (the launcher entry not counted).
  int64_t Size() const noexcept;
};

// The sum of `files`' sizes, held at the 64-bit limits instead of overflowing.
int64_t sumSizes(const std::vector<File>& files) noexcept;

// Reads a manifest body leniently (first JSON value only; null is an empty manifest).
// A member of the wrong type, a "size" that is no 64-bit integer or a "publishedAt" that
// is no RFC 3339 text fails the whole decoding.
Result<Manifest> decodeManifest(std::string_view body);
// Writes a manifest as JSON by the house rules (used by the publishing tool).
Result<std::string> encodeManifest(const Manifest& manifest, bool indent);

}  // namespace morvane
