// The replay guard of signed releases: the publishedAt of the newest signed release the
// launcher installed (or found current), kept in a small file of its own. A signed manifest
// older than that is an old release served again (one whose holes may be known) and is
// refused. The record moves only once a release is in place: one that was served for a
// moment and withdrawn before this launcher installed it locks nobody out of the release
// they have.
#pragma once

#include <string>

#include "base/error.hpp"
#include "os/os.hpp"

namespace morvane {

// Refuses `publishedAt` when the file `record` names a later time; a missing or unreadable
// record accepts anything. Writes nothing.
// Refusal: errc::replayed, ReleaseMessage::replayed, naming both times.
Status checkPublishedAt(const std::string& record, os::TimePoint publishedAt);

// Moves the record up to `publishedAt` (whole-file replace) unless it names that time or a
// later one already. The caller drops the error of a record that cannot be written: the
// release is genuine all the same, and the record only keeps the guard from going backwards.
Status advancePublishedAt(const std::string& record, os::TimePoint publishedAt);

}  // namespace morvane
