// The launcher's "done" signal: a one-way latch that is only ever set, never reset.
// Setting it wakes every waiter, now and later; it is how the launcher's finish tells a
// window without a view that its Run may return.
#pragma once

#include <condition_variable>
#include <mutex>

namespace morvane {

class DoneSignal {
 public:
  // Idempotent; any thread.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Returns once close has been called, at once when it already was.
  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace morvane
