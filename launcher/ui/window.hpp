// The status window: keeps the State the view is to show, hands it to the view whenever
// it changes or the view asks, carries the view's four calls back into the launcher and
// runs the UI loop on the main thread. Without a web view it still exists, only storing
// states; the launcher then reports failures with os::alert.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "launcher/task_group.hpp"
#include "launcher/ui/done_signal.hpp"
#include "launcher/ui/state.hpp"
#include "launcher/ui/status_view.hpp"

namespace morvane {

class window {
 public:
  // A window around `view`; nullptr makes a window without a view. Use newWindow.
  explicit window(std::unique_ptr<StatusView> view);
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  // Blocks until the window has ended (its loop ran out, then the native window is
  // released) or, without a view, until `done` is closed. The thread of newWindow only.
  void Run(const DoneSignal& done);
  // Stores a copy of `state` and pushes it. Any thread.
  void Set(const State& state);
  // Hands the current state to the view. Any thread, the UI thread included.
  void push();
  // Ends the UI loop behind every push queued before it. Any thread.
  void Close();
  // Brings the window to the front. Any thread.
  void present();

  // Whether a view was created; the launcher alerts instead when it was not.
  bool hasView() const noexcept { return view != nullptr; }
  // Runs `fn` on a task the window owns and joins when it goes; false when no task could
  // be made. Any thread.
  bool startTask(std::function<void()> fn) {
    return tasks_.start([fn = std::move(fn)](std::stop_token) { fn(); });
  }

  // The view, for tests that look into the page; nullptr without a view.
  StatusView* statusView() const noexcept { return view.get(); }

 private:
  // Set once before any task can see the window, then only read, without the lock.
  const std::unique_ptr<StatusView> view;
  std::mutex mu;  // guards state, never held while dispatching
  State state;
  // The tasks the page's buttons start; last, so joined before the rest of the window goes.
  TaskGroup tasks_;
};

// Opens the status window with its data in `root`/WebView and starts its view: retry runs
// `retry` on a task of its own, openSite likewise `openSite`, quit is Close and ready is
// push. Never fails: without a display or engine the window has no view.
// Call on the thread that will call Run.
std::unique_ptr<window> newWindow(const std::string& root, std::function<void()> retry,
                                  std::function<void()> openSite);

}  // namespace morvane
