// Validators of a served file, for conditional requests: a CDN that holds a copy of a
// manifest asks "still this one?" on every request and gets a 304 without a body while
// nothing was published.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace morvane::tool {

struct Validators {
  std::string etag;          // strong: "<inode>-<mtime ns>-<size>" in hexadecimal, quoted
  std::string lastModified;  // the modification time as an HTTP date, whole seconds
};

// A publish renames a new manifest into place, so the inode changes with every release
// even when size and time stamp happen to match.
Validators validatorsOf(const struct stat& st);

// Whether a GET with these request headers (empty when absent) may be answered 304.
// If-None-Match decides when it is present (weak comparison, "*" matches); otherwise
// If-Modified-Since matches when the file is not newer than the date, in whole seconds.
bool notModified(const Validators& current, const struct stat& st, std::string_view ifNoneMatch,
                 std::string_view ifModifiedSince);

}  // namespace morvane::tool
