// The launcher's self-update: replaces the installed launcher with the build that the
// release manifest names, keeping this launcher's own site settings. Runs on the run's
// task and touches no shared state.
#pragma once

#include <stop_token>
#include <string_view>

#include "base/error.hpp"
#include "launcher/paths.hpp"
#include "release/manifest.hpp"
#include "release/trailer.hpp"
#include "release/updater.hpp"

namespace morvane {

// True once Launcher holds the manifest's launcher build followed by the trailer for
// `config`, and Launcher.old the build it replaced. False without an error when the
// manifest names no build, names it by a malformed digest, or names the running build:
// `exe`, the bare executable without its trailer, hashes to the same digest (no request
// is made then). The build is fetched from the updater's site, at most Size + 1 bytes of
// it are read, and it must be exactly Size bytes with the named digest.
Result<bool> selfUpdate(std::stop_token stop, const Updater& updater, std::string_view exe,
                        const LauncherConfig& config, const paths& p, const Manifest& manifest);

}  // namespace morvane
