// Hands out a plan's entries, in plan order, to whichever download worker asks next.
//
// Workers pull instead of being fed: nobody has to wake a feeder (and be woken by it) for
// every file, and the outcome is the one an unbuffered hand-off gives: entries start in
// plan order, each worker holds at most one at a time, and none is handed out once the
// apply's context is cancelled.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <stop_token>

namespace morvane {

class PlanCursor {
 public:
  explicit PlanCursor(size_t size) : size_(size) {}

  // The index of the next entry; empty at the end of the plan or once `stop` is requested.
  // Safe to call from every worker at once.
  std::optional<size_t> next(const std::stop_token& stop) {
    if (stop.stop_requested()) return std::nullopt;
    const size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= size_) return std::nullopt;
    return index;
  }

 private:
  const size_t size_;
  std::atomic<size_t> next_{0};
};

}  // namespace morvane
