// The status page's HTML text, embedded from launcher/ui/status_page.html at build time.
#pragma once

#include <string_view>

extern const std::string_view morvane_statusPage;
