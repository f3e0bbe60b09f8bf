// The errors the updater drops: a clean-up that fails does not fail the update (the next
// run's clean-up tries again), but it must not vanish either. They go, one line each, to
// the log the updater is given.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace morvane {

// Takes one log line (English, no line end). Called on the thread that dropped the error:
// the caller's, a download worker's or a pack worker's, several at once; it must be safe
// to call from several threads together and must not call back into the updater.
using LogFunc = std::function<void(std::string_view line)>;

// The errors one job drops, told to `log`: at most `most` lines, then, when the job ends,
// one line that counts the rest, so that a folder that refuses every removal cannot fill
// the log. Safe to use from several threads at once; must outlive them.
class DropLog {
 public:
  static constexpr size_t defaultMost = 20;

  explicit DropLog(LogFunc log, size_t most = defaultMost) : log_(std::move(log)), most_(most) {}
  DropLog(const DropLog&) = delete;
  DropLog& operator=(const DropLog&) = delete;
  ~DropLog();

  // Tells "<what>: <the error>" unless `dropped` succeeded or found nothing there to
  // remove (the thing it was to do is done).
  void note(std::string_view what, const Status& dropped);

 private:
  LogFunc log_;
  size_t most_;
  std::atomic<size_t> noted_{0};
};

// `drops`->note(what, dropped) when there is a DropLog.
inline void noteDropped(DropLog* drops, std::string_view what, const Status& dropped) {
  if (drops != nullptr) drops->note(what, dropped);
}

}  // namespace morvane
