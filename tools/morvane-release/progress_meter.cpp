/*
 * A ticker thread samples two relaxed counters and redraws one line in place, until the destructor
 * stops and joins it and draws the last state itself.
 */
#include "tools/morvane-release/progress_meter.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace morvane::tool {

ProgressMeter::ProgressMeter(std::string label, int64_t totalBytes, int64_t totalFiles)
    : label_(std::move(label)), totalBytes_(totalBytes), totalFiles_(totalFiles) {
  if (::isatty(STDERR_FILENO) == 0) return;
  ticker_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The predicate is constantly false, so the wait returns false on a timeout and on a stop
    // request alike; the check below is what ends the loop.
    while (!wake_.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; })) {
      if (stop.stop_requested()) break;
      draw();
    }
  });
}

ProgressMeter::~ProgressMeter() {
  // Without a terminal no ticker was started, so no line is open that needs ending.
  if (!ticker_.joinable()) return;
  ticker_.request_stop();
  ticker_.join();
  draw();
  std::fputc('\n', stderr);
}

void ProgressMeter::draw() const {
  constexpr double mib = 1024.0 * 1024.0;
  const int64_t done = bytes_.load(std::memory_order_relaxed);
  // A total of zero counts as complete; otherwise 50 of 200 bytes gives 5000 / 200 = 25.
  const int percent = totalBytes_ > 0 ? static_cast<int>(done * 100 / totalBytes_) : 100;
  std::fprintf(stderr, "\r\033[K%s: %lld/%lld files, %.1f of %.1f MiB (%d%%)", label_.c_str(),
               static_cast<long long>(files_.load(std::memory_order_relaxed)),
               static_cast<long long>(totalFiles_), static_cast<double>(done) / mib,
               static_cast<double>(totalBytes_) / mib, percent);
  std::fflush(stderr);
}

}  // namespace morvane::tool
