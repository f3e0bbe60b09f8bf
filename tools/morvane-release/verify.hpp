// verify: whether a site folder serves what its manifests promise. Every manifest (the
// default one and each channel's) must decode and pass the launcher's own checks, and
// every blob it names must be there with the right size and digest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::tool {

struct VerifyReport {
  std::vector<std::string> problems;  // one line each, in a stable order
  int manifests = 0;                  // manifest files found
  int64_t blobs = 0;                  // distinct blobs checked
  int64_t packs = 0;                  // distinct packs checked, with their indexes

  bool ok() const noexcept { return problems.empty(); }
};

// Hashes the blobs on `workers` threads (0: one per hardware thread). With a `key` (DER
// SubjectPublicKeyInfo) every manifest must have a signature file that verifies under it.
VerifyReport verifySite(const std::string& siteDir, unsigned workers = 0,
                        const std::string& key = {});

}  // namespace morvane::tool
