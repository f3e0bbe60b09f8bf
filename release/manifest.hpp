// The published release as the site describes it, and the rules every release path and
// digest must pass before anything maps them onto the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/os.hpp"
#include "release/error.hpp"
#include "release/quote.hpp"

namespace morvane {

struct File {
  std::string Path;    // "path": release path, slash-separated, relative
  int64_t Size = 0;    // "size"
  std::string SHA256;  // "sha256": 64 lowercase hex digits; the blob's name

  bool operator==(const File&) const = default;
};

struct Manifest {
  std::string Version;              // "version"
  os::TimePoint PublishedAt{};      // "publishedAt", RFC 3339
  std::string Executable;           // "executable", release path
  std::vector<File> Files;          // "files", in the publisher's order
  std::optional<File> Launcher;     // "launcher", left out when absent

  // The sum of the files' sizes (the launcher entry not counted).
  int64_t Size() const noexcept;
};

// The sum of `files`' sizes, held at the 64-bit limits instead of overflowing.
int64_t sumSizes(const std::vector<File>& files) noexcept;

// The launcher's own names in the game folder: the installed-state file at its top and
// the folder the downloads arrive in.
inline constexpr std::string_view stateFileName = ".morvane-install.json";
inline constexpr std::string_view downloadDirName = ".download";

// Whether `path` is an acceptable release path: non-empty, no "\" or ":", not absolute,
// every slash-separated element non-empty and neither "." nor "..", no control character
// (U+0000 to U+001F, U+007F), and not one of the launcher's own names (".download" as the
// first element, ".morvane-install.json" as the whole path; letter case ignored, as the
// Windows file system ignores it).
bool ValidPath(std::string_view path) noexcept;
// Whether `digest` is exactly 64 characters of [0-9a-f].
bool ValidHash(std::string_view digest) noexcept;

// The lexical cleaning of a slash-separated path (runs of "/" collapsed, "." dropped,
// "x/.." dropped, leading ".." kept, trailing "/" dropped, "" -> ".").
std::string cleanSlashPath(std::string_view path);

// Reads a manifest body leniently (first JSON value only; null is an empty manifest).
// A member of the wrong type, a "size" that is no 64-bit integer or a "publishedAt" that
// is no RFC 3339 text fails the whole decoding.
Result<Manifest> decodeManifest(std::string_view body);
// Checks every file's path and digest, then the executable. Errors carry errc::bad_manifest:
// "в описании версии странный файл %q" / "в описании версии странный путь к игре %q".
Status validateManifest(const Manifest& manifest);
// Writes a manifest as JSON by the house rules (used by the publishing tool).
Result<std::string> encodeManifest(const Manifest& manifest, bool indent);

}  // namespace morvane
