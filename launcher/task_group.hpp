// Tasks with an owner: each runs on a thread of its own and is handed a stop token; the
// group's destructor asks every task to stop and joins it, so no task outlives the
// objects it was started to use.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace morvane {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { stopAndJoin(); }

  // Starts `task` on a thread of its own. False when no thread could be made, or once
  // the group has been stopped. Any thread, a task of the group included.
  bool start(std::function<void(std::stop_token)> task) {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    try {
      tasks_.emplace_back(std::move(task));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Asks every task to stop, waits for all of them and refuses new ones. Not from a task
  // of the group itself.
  void stopAndJoin() {
    std::vector<std::jthread> tasks;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.request_stop();
    tasks.clear();  // joins
  }

 private:
  std::mutex mu_;  // guards tasks_ and stopped_; never held while joining
  std::vector<std::jthread> tasks_;
  bool stopped_ = false;
};

}  // namespace morvane
