// A last-resort bound for a test that waits on an event which a fault could keep from
// coming: after `limit` it runs `expire` (which makes the wait end, e.g. by stopping a
// server) and remembers that it had to. A test asserts that it never fired; the limit is
// never what makes a test pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace morvane::test {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<void()> expire)
      : thread_([this, limit, expire = std::move(expire)](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any never;
          std::unique_lock lock(mu);
          if (never.wait_for(lock, stop, limit, [] { return false; }) || stop.stop_requested())
            return;
          fired_ = true;
          expire();
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stands the watchdog down; whether it had fired. Call before reading what `expire` touched.
  bool stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  bool fired_ = false;  // written by the thread before it ends; read after the join
  std::jthread thread_;
};

}  // namespace morvane::test
