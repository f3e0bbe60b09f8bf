// The environment a launcher under test runs in: a private home, the test authority
// trusted, no display (so no window and no message box waits for a click), private XDG
// folders (the user's link registration stays untouched) and a game that records how it
// was started.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace morvane::test {

inline std::map<std::string, std::optional<std::string>> launcherEnv(const std::string& home,
                                                                     const std::string& caFile,
                                                                     const std::string& work,
                                                                     const std::string& record) {
  return {{"MORVANE_LAUNCHER_HOME", home},
          {"SSL_CERT_FILE", caFile},
          {"SSL_CERT_DIR", std::nullopt},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"XDG_DATA_HOME", work + "/xdg-data"},
          {"XDG_CONFIG_HOME", work + "/xdg-config"},
          {"MORVANE_RECORD_ARGS", record},
          {"MORVANE_RECORD_ARGS_LINGER_MS", std::nullopt}};
}

}  // namespace morvane::test
