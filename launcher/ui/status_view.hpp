// The status view: one platform's way of showing the status page, driven from one UI
// thread. On Linux it is the HTML page in a web view, which gets each state through its own
// setState script; on Windows a native window that draws the page's look itself.
//
// Threads: start, show, run, terminate, present and destroy belong to the UI thread, the
// thread that called createStatusView. dispatch is the one way in from any other task.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "launcher/ui/state.hpp"
#include "launcher/ui/status_texts.hpp"

namespace morvane {

// The page's size in CSS pixels; the view scales it to the screen's DPI and keeps it.
inline constexpr int statusViewWidth = 640;
inline constexpr int statusViewHeight = 380;

// What the view calls back, each on the UI thread and each returning at once; an empty
// function leaves its button without effect.
struct StatusActions {
  // The buttons of status_texts.hpp, by their bindings.
  std::function<void()> retry;
  std::function<void()> openSite;
  std::function<void()> quit;  // also the title bar's close button, by itself
  // The view shows the load-time look and can take a state.
  std::function<void()> ready;

  // The action of `which`.
  std::function<void()>& of(StatusButton which) {
    return which == StatusButton::retry ? retry : which == StatusButton::site ? openSite : quit;
  }
};

class StatusView {
 public:
  virtual ~StatusView() = default;

  // Wires the buttons to `actions`, shows the load-time look (loadingState) and calls
  // ready once the view can take a state. Once, before run.
  virtual void start(StatusActions actions) = 0;

  // Shows `state`: every field but Site.
  virtual void show(const State& state) = 0;

  // Queues `fn` to run once on the UI thread while the loop runs. Any thread; functions run
  // in the order they were queued. After destroy, or after the loop has ended for good,
  // queued functions never run.
  virtual void dispatch(std::function<void()> fn) = 0;

  // Runs the UI loop on the calling thread until terminate, or until the user closes the
  // window with its title bar button.
  virtual void run() = 0;
  // Ends the loop; functions queued after the one that called it stay unrun.
  virtual void terminate() = 0;
  // Brings the window to the front (restored if minimised), as far as the desktop lets a
  // program take the focus.
  virtual void present() = 0;
  // Releases the native window once the loop has ended. The object stays usable for
  // dispatch, which from then on does nothing.
  virtual void destroy() = 0;

  // For tests: `query`'s answer as text to `done` on the UI thread. The web view evaluates
  // it as script; the native window answers "shownState" (the shown state's fields but
  // Site, as JSON) and "firstPaintMs".
  virtual void evaluateForTest(const std::string& query,
                               std::function<void(Result<std::string>)> done) = 0;
  // For tests: a PNG image of the visible page to `done` on the UI thread.
  virtual void snapshotForTest(std::function<void(Result<std::string>)> done) = 0;
};

// Creates and shows the window, its engine's data (if it has any) in `dataDir`; nullptr
// when no display can be opened or the view cannot start. Call on the thread that will
// run the loop.
std::unique_ptr<StatusView> createStatusView(const std::string& dataDir);

}  // namespace morvane
