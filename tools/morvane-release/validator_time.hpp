// nginx's validators of a static file (ETag, Last-Modified) are its length and its
// modification time in whole seconds. A manifest or signature put in place within the
// second of the one it replaces, at the same length, looks unchanged to an edge that
// revalidates, which then goes on serving the old one (or the old signature beside the
// new manifest). So each new one is dated past the second of the one it replaces, also
// when it is copied on with its time (rsync -a).
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "os/os.hpp"

namespace morvane::tool {

// The modification time of `path`; none when there is no such file.
std::optional<os::TimePoint> modTimeOf(const std::string& path);

// Dates `path` one second past `replaced`, in whole seconds, unless it is past that second
// already; nothing when nothing was replaced.
Status dateAfter(const std::string& path, const std::optional<os::TimePoint>& replaced);

}  // namespace morvane::tool
