// The WinHTTP client behind newDefaultHttpClient() on Windows, with the settings a test
// may want to change. Nothing outside the WinHTTP implementation and its tests includes
// this header.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/http.hpp"
#include "net/low_speed.hpp"

namespace morvane {

// The User-Agent, "MorvaneLauncher/<version>", belongs to the process's session.
struct WinHttpOptions {
  std::chrono::milliseconds connectTimeout{30000};
  // A transfer that receives fewer bytes than this in a window is aborted
  // (ERROR_WINHTTP_TIMEOUT).
  LowSpeedLimit lowSpeed;
};

// A client on the process's one WinHTTP session, whose connections are kept and reused
// by every client. Safe to use from several threads at once.
std::shared_ptr<HttpClient> newWinHttpClient(const WinHttpOptions& options);

}  // namespace morvane
