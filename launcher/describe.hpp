// The download's progress line, "12 из 100 МБ · 3.0 МБ/с · осталось 29s": the numbers, and
// which of its parts (launcher/messages.hpp) it shows.
#pragma once

#include <chrono>
#include <string>

#include "release/progress.hpp"

namespace morvane {

// The detail line for `progress` after `elapsed` of downloading. Sizes only within the
// first second or before the first byte; the remaining time only when over one second.
// Once bytes came from files on disk: "скачано 12 из 2048 МБ, остальное уже было на
// диске", and the download's rate.
std::string describe(const Progress& progress, std::chrono::nanoseconds elapsed);

// A span of whole seconds in the compact form 45s, 1m5s, 1h0m7s.
std::string compactDuration(int64_t seconds);

}  // namespace morvane
