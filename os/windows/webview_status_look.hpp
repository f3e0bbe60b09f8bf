// What the native status window shows: the status page's look, taken from the one line of
// script the host hands the page ("window.setState && setState({...})"), read the way the
// page's own setState reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane::os {

struct StatusLook {
  std::wstring title = L"Запускаюсь…";  // the page's text at load
  std::wstring detail;
  std::wstring version;  // the game version, shown after "версия "; empty hides it
  // Below 0: the moving stripe; 0..1 the filled fraction (above 1 shows full); NaN (no
  // number given): an empty track, as the page shows it.
  double progress = -1;
  bool error = false;  // headline in the failure colour, no bar
  bool canRetry = false;

  bool operator==(const StatusLook&) const = default;
};

// The look a push line asks for; nothing for any other script.
std::optional<StatusLook> lookOfPushScript(std::string_view script);

// The look as the JSON object the host sent (title, detail, progress, version, error,
// canRetry), for tests that compare what the window shows with what was set.
std::string describeLook(const StatusLook& look);

}  // namespace morvane::os
