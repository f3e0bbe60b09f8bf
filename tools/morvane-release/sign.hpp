// keygen and sign: the studio's side of signed releases, for those who do not let publish
// do the signing (manifests built by other tools, keys made for a new game).
#pragma once

#include <string>

#include "base/error.hpp"

namespace morvane::tool {

// Makes a new P-256 signing key in the new file `out` (mode 0600; an existing file is
// never overwritten) and returns its public key as launchers are stamped with it.
Result<std::string> keygen(const std::string& out);

// Signs the manifest file `manifest` with the key in `keyFile` and writes the signature,
// whole, to `manifest` + ".sig" (the name a site folder serves it by); returns that path.
Result<std::string> signManifestFile(const std::string& manifest, const std::string& keyFile);

}  // namespace morvane::tool
