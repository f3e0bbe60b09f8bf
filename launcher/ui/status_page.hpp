// The status page: launcher/ui/status_page.html, embedded at build time, with the texts
// of status_texts.hpp put in its {{name}} places.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The page as written, placeholders and all.
extern const std::string_view statusPageSource;

// The page as the window loads it: every placeholder replaced by its text.
const std::string& statusPage();

}  // namespace morvane
