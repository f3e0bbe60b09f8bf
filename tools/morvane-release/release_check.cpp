#include "tools/morvane-release/release_check.hpp"

#include <algorithm>
#include <set>

#include "base/quote.hpp"
#include "os/os.hpp"
#include "release/manifest.hpp"

namespace morvane::tool {

void ReleaseCheck::signature(const std::string& label, std::string_view key,
                             std::string_view body, std::string_view signature) {
  auto verified = os::verifySignature(key, body, signature);
  if (!verified) return problem(label + ": " + verified.error().message());
  if (!*verified) {
    problem(label + ": does not verify: the manifest was changed after signing, or signed " +
            "with another key");
  }
}

void ReleaseCheck::manifest(const std::string& label, std::string_view body) {
  auto manifest = decodeManifest(body);
  if (!manifest) return problem(label + ": does not decode: " + manifest.error().message());
  auto valid = validateManifest(*manifest);
  if (!valid) problem(label + ": the launcher refuses it: " + valid.error().message());

  std::set<std::string> paths;
  for (const auto& file : manifest->Files) {
    const std::string name = label + ": file " + quoted(file.Path);
    if (!ValidPath(file.Path)) problem(name + ": the path is not a valid release path");
    if (!paths.insert(file.Path).second) problem(name + ": listed more than once");
    named(name, file);
  }
  if (!ValidPath(manifest->Executable)) {
    problem(label + ": the executable " + quoted(manifest->Executable) +
            " is not a valid release path");
  } else if (!paths.contains(manifest->Executable)) {
    problem(label + ": the executable " + quoted(manifest->Executable) + " is not among the files");
  }
  if (manifest->Launcher) named(label + ": the launcher", *manifest->Launcher);
}

int64_t ReleaseCheck::totalBytes() const noexcept {
  int64_t total = 0;
  for (const auto& [digest, blob] : blobs_) total += std::max<int64_t>(blob.size, 0);
  return total;
}

void ReleaseCheck::named(const std::string& name, const File& file) {
  if (file.Size < 0) problem(name + ": negative size " + std::to_string(file.Size));
  if (!ValidHash(file.SHA256)) {
    return problem(name + ": the digest " + quoted(file.SHA256) +
                   " is not 64 lowercase hexadecimal digits");
  }
  const auto [it, added] = blobs_.emplace(file.SHA256, NamedBlob{file.Size, name});
  if (!added && it->second.size != file.Size) {
    problem(name + ": blob " + file.SHA256 + " has the size " + std::to_string(file.Size) +
            " here and " + std::to_string(it->second.size) + " in " + it->second.namedBy);
  }
}

}  // namespace morvane::tool
