// The transfer's own speed floor, the same in both HTTP clients: there is no overall
// time-out, but a site that sends too little for too long (a stall, or a drip of a byte a
// second) ends the attempt instead of holding it for days.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace morvane {

struct LowSpeedLimit {
  // A transfer fails when fewer than `bytes` arrive in any `window` (counted in whole,
  // back-to-back windows from the start of the request).
  int64_t bytes = 1024;
  std::chrono::milliseconds window{60'000};
};

// Counts what arrives and tells when a window ended short. One transfer's, on the thread
// that drives it.
class LowSpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LowSpeedWatch(LowSpeedLimit limit, Clock::time_point start = Clock::now())
      : limit_(limit), windowStart_(start) {}

  void received(uint64_t bytes) noexcept { windowBytes_ += bytes; }

  // True once a window has passed with fewer than the limit's bytes in it.
  bool tooSlow(Clock::time_point now = Clock::now()) noexcept {
    if (now - windowStart_ < limit_.window) return false;
    if (windowBytes_ < static_cast<uint64_t>(limit_.bytes)) return true;
    windowStart_ = now;
    windowBytes_ = 0;
    return false;
  }

  // How long a driver may wait for the socket before it looks again.
  std::chrono::milliseconds pollInterval() const noexcept {
    return std::clamp(limit_.window / 4, std::chrono::milliseconds(10),
                      std::chrono::milliseconds(1000));
  }

  // "fewer than 1024 bytes arrived in 60 s"
  std::string message() const {
    const auto ms = limit_.window.count();
    return "fewer than " + std::to_string(limit_.bytes) + " bytes arrived in " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  }

 private:
  LowSpeedLimit limit_;
  Clock::time_point windowStart_;
  uint64_t windowBytes_ = 0;
};

}  // namespace morvane
