// Every text the status window shows of its own, and what a state turns on and off. The
// HTML page gets its texts from here when it is loaded (statusPage); the native window
// draws the same ones. A label changed here changes on every platform.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "launcher/ui/state.hpp"

namespace morvane {

// The brand: the window's title and the name beside the crescent.
inline constexpr std::string_view statusBrand = "MORVANE";
// The headline before the launcher has set a state.
inline constexpr std::string_view statusLoadingTitle = "Запускаюсь…";
// Put before the game version in the top right corner.
inline constexpr std::string_view statusVersionPrefix = "версия ";

// The three buttons, in the order the page shows them.
enum class StatusButton { retry, site, close };

struct StatusButtonText {
  StatusButton which;
  std::string_view label;
  // The host function the button calls, and the page's placeholder for its label.
  std::string_view binding;
};

inline constexpr std::array<StatusButtonText, 3> statusButtons = {{
    {StatusButton::retry, "Повторить", "retry"},
    {StatusButton::site, "Открыть сайт", "openSite"},
    {StatusButton::close, "Закрыть", "quit"},
}};

// The button's label and binding.
const StatusButtonText& textOf(StatusButton which);

// What the page shows at load, before the launcher has set a state: the loading headline
// over the waiting stripe.
State loadingState();

// The line in the top right corner for `state`: the prefix and the version; empty when
// the state names no version.
std::string versionLine(const State& state);
// Whether `state` shows `which`: the retry button only when the state offers a retry.
bool buttonShown(StatusButton which, const State& state);
// Whether `state` shows the progress bar: every look but a failure.
bool barShown(const State& state);
// Whether the bar is the waiting stripe rather than a filled share.
bool barWaiting(const State& state);

}  // namespace morvane
