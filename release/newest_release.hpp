// The replay guard of signed releases: the publishedAt of the newest signed manifest the
// launcher accepted, kept in a small file of its own. A signed manifest older than that is
// an old release served again (one whose holes may be known) and is refused.
#pragma once

#include <string>

#include "base/error.hpp"
#include "os/os.hpp"

namespace morvane {

// Accepts `publishedAt` unless the file `record` names a later time; a later time is then
// written there (whole-file replace). A missing or unreadable record accepts anything.
// A record that cannot be written is no failure: the manifest is genuine all the same.
// Refusal: errc::replayed, "сайт прислал описание версии старее уже полученного:
// опубликовано <its time>, а у меня уже было от <the record's time>".
Status acceptPublishedAt(const std::string& record, os::TimePoint publishedAt);

}  // namespace morvane
