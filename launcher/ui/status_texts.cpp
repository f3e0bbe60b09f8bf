#include "launcher/ui/status_texts.hpp"

namespace morvane {

const StatusButtonText& textOf(StatusButton which) {
  for (const StatusButtonText& button : statusButtons) {
    if (button.which == which) return button;
  }
  return statusButtons.back();
}

State loadingState() {
  State state;
  state.Title = statusLoadingTitle;
  state.Progress = -1;
  return state;
}

std::string versionLine(const State& state) {
  if (state.Version.empty()) return {};
  return std::string(statusVersionPrefix) + state.Version;
}

bool buttonShown(StatusButton which, const State& state) {
  return which != StatusButton::retry || state.CanRetry;
}

bool barShown(const State& state) { return !state.Error; }

bool barWaiting(const State& state) { return state.Progress < 0; }

}  // namespace morvane
