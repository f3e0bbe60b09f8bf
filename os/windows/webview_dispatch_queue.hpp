// The functions waiting for the native window's UI thread. Any thread queues; the UI
// thread runs them one per message, in order, while the loop runs. A queued function is
// announced with one posted message at a time, so a long queue never floods the thread's
// message queue and input and painting interleave with it.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace morvane::os {

class DispatchQueue {
 public:
  // The message posted to `window` when a function waits; handle it with runOne.
  void attach(HWND window, UINT message) {
    std::lock_guard lock(mu_);
    window_ = window;
    message_ = message;
  }

  void push(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    jobs_.push_back(std::move(fn));
    announceLocked();
  }

  // Lets the queue run; what was queued before starts now.
  void start() {
    std::lock_guard lock(mu_);
    running_ = true;
    announceLocked();
  }

  // Holds the rest back: nothing queued after a terminate runs.
  void stop() {
    std::lock_guard lock(mu_);
    running_ = false;
  }

  // For good: drops what is queued and refuses what comes.
  void close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mu_);
    closed_ = true;
    running_ = false;
    window_ = nullptr;
    dropped.swap(jobs_);
  }

  // Runs the next function, if the queue runs. UI thread, on the posted message.
  void runOne() {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      announced_ = false;
      if (!running_ || jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    std::lock_guard lock(mu_);
    announceLocked();
  }

 private:
  void announceLocked() {
    if (!running_ || announced_ || jobs_.empty() || window_ == nullptr) return;
    announced_ = PostMessageW(window_, message_, 0, 0) != FALSE;
  }

  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  HWND window_ = nullptr;
  UINT message_ = 0;
  bool running_ = false;
  bool announced_ = false;
  bool closed_ = false;
};

}  // namespace morvane::os
