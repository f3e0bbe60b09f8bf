// One launcher at a time per home. The first one to start takes the home's lock and keeps
// it for its life; a launcher started while another holds it writes nothing into the home
// or the game folder: it hands its link (without one, the request to come forward) to the
// holder over the home's channel and ends. Main thread, start-up step 9, before the
// installation step.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/paths.hpp"
#include "os/home_lock.hpp"

namespace morvane {

// In the home: the file whose lock says which launcher owns it.
inline constexpr std::string_view homeLockFile = "launcher.lock";
// How long a later launcher keeps trying to reach the holder, or to become it once the
// holder has ended, before it gives up.
inline constexpr auto claimPatience = std::chrono::seconds(15);

// The home's lock; nothing when this process is to end: its link went to the launcher
// that holds the home, or the home could not be had (the user has been told why).
std::optional<os::HomeLock> claimHome(const paths& p, const std::string& link);

}  // namespace morvane
