// Files that readers may be using are replaced, never written over: the new content goes
// to a hidden sibling that is flushed to the disk and then renamed over the target.
#pragma once

#include <string>
#include <string_view>

#include "release/error.hpp"

namespace morvane::tool {

// Writes `data` to `path` with `mode` so that a reader sees either the old file or the
// whole new one, also after a crash. The temporary sibling is removed on failure.
Status replaceFile(const std::string& path, std::string_view data, int mode);

// Flushes everything written to the file system that holds `path` (blobs written
// through the page cache) so that what a manifest names is on the disk before it.
Status syncFileSystem(const std::string& path);

}  // namespace morvane::tool
