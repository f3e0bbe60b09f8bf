// The release rule as the tool asks it before it publishes, signs or re-publishes a
// manifest: a release the launcher would refuse never goes out.
#pragma once

#include "base/error.hpp"
#include "release/manifest.hpp"

namespace morvane::tool {

// None when the launcher takes `manifest`; otherwise errc::invalid_argument, "the launcher
// would refuse this release: " and the rule's message, with the rule's error as its cause.
Status checkInstallable(const Manifest& manifest);

}  // namespace morvane::tool
