// An unbuffered hand-off from one feeder to a pool of workers.
//
// A job passes only when a worker is waiting for it, so the pool never holds more jobs
// than it has workers, jobs start in the order they were put, and once the feeder's
// stop token is requested no job is handed out any more.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace morvane {

template <class Job>
class JobQueue {
 public:
  // Offers `job` and waits until a worker has taken it (true) or `stop` was requested
  // first (false; the job is withdrawn). One feeder at a time.
  bool put(Job job, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) return false;
    offered_.emplace(std::move(job));
    offeredChanged_.notify_one();
    if (takenChanged_.wait(lock, stop, [this] { return !offered_.has_value(); })) return true;
    offered_.reset();
    return false;
  }

  // The next job; empty once the queue is closed and nothing is on offer.
  std::optional<Job> take() {
    std::unique_lock lock(mutex_);
    offeredChanged_.wait(lock, [this] { return offered_.has_value() || closed_; });
    if (!offered_) return std::nullopt;
    std::optional<Job> job = std::move(offered_);
    offered_.reset();
    takenChanged_.notify_one();
    return job;
  }

  // Wakes every waiting worker with "no more jobs".
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    offeredChanged_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Workers wait on one, the feeder on the other, so a wake-up never goes to the wrong side.
  std::condition_variable offeredChanged_;
  std::condition_variable_any takenChanged_;
  std::optional<Job> offered_;
  bool closed_ = false;
};

}  // namespace morvane
