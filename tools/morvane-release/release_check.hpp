// The checks of published manifests that need no blob's bytes: each decodes and passes the
// release rule (every way it breaks it is told), and a blob named twice has one size. What remains
// to be checked is the blobs they name, which a folder and a live site check each in their own way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {
struct File;
}

namespace morvane::tool {

class ReleaseCheck {
 public:
  struct NamedBlob {
    int64_t size = 0;
    std::string namedBy;  // who named it first, for the problem line
  };

  // Checks the manifest `body`; `label` starts each problem line about it. With a
  // `signedFor` channel ("" for the default release) the manifest is to be signed and must
  // name that channel as its own, or a launcher with the key refuses it.
  void manifest(const std::string& label, std::string_view body,
                const std::optional<std::string>& signedFor = std::nullopt);
  void problem(std::string line) { problems_.push_back(std::move(line)); }
  // Checks that `signature` (DER) verifies for the manifest `body` under `key` (DER
  // SubjectPublicKeyInfo); `label` names the signature in the problem line.
  void signature(const std::string& label, std::string_view key, std::string_view body,
                 std::string_view signature);

  // Every blob named so far with a valid digest, by digest.
  const std::map<std::string, NamedBlob>& blobs() const noexcept { return blobs_; }
  // Every pack named so far with a valid digest, to who named it first.
  const std::map<std::string, std::string>& packs() const noexcept { return packs_; }
  // Whether some manifest names a file of these bytes: what a pack's entries must be.
  bool namesFile(const std::string& digest, int64_t size) const;
  int64_t totalBytes() const noexcept;
  std::vector<std::string> take() { return std::move(problems_); }

 private:
  void named(const std::string& name, const File& file);

  std::map<std::string, NamedBlob> blobs_;
  std::map<std::string, std::string> packs_;
  std::vector<std::string> problems_;
};

}  // namespace morvane::tool
