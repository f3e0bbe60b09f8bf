// The functions waiting for a web view's UI thread. Any thread queues; the UI thread runs
// them one at a time, in order, while the queue runs. How the UI thread hears that one
// waits is the platform's: `wake` (a GLib idle source, a posted window message) is called
// under the queue's lock, and not again until the UI thread has come for the next one.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace morvane::os {

class UiJobQueue {
 public:
  // Returns whether the UI thread will come: a wake that could not be sent is tried again
  // at the next push.
  using Wake = std::function<bool()>;

  explicit UiJobQueue(Wake wake) : wake_(std::move(wake)) {}

  void push(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    jobs_.push_back(std::move(fn));
    wakeLocked();
  }

  // Lets the queue run; what was queued before starts now.
  void start() {
    std::lock_guard lock(mu_);
    running_ = true;
    wakeLocked();
  }

  // Holds the rest back: called by terminate, so that nothing queued after it runs, and
  // when the loop has returned.
  void stop() {
    std::lock_guard lock(mu_);
    running_ = false;
  }

  // For good: drops what is queued and refuses what comes. The dropped functions are
  // destroyed outside the lock, since what they hold may queue again.
  void close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mu_);
    closed_ = true;
    running_ = false;
    dropped.swap(jobs_);
  }

  // UI thread, when woken: the next function, or an empty one when the queue is empty or
  // held back, after which the next push wakes the thread again.
  std::function<void()> take() {
    std::lock_guard lock(mu_);
    if (!running_ || jobs_.empty()) {
      woken_ = false;
      return {};
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  // UI thread, after running what take gave, for a wake that brings one function only:
  // wakes the thread again when more waits.
  void wakeForNext() {
    std::lock_guard lock(mu_);
    woken_ = false;
    wakeLocked();
  }

 private:
  void wakeLocked() {
    if (!running_ || woken_ || jobs_.empty()) return;
    woken_ = wake_();
  }

  const Wake wake_;
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool woken_ = false;
  bool closed_ = false;
};

}  // namespace morvane::os
