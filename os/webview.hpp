// The web view window: one native top-level window whose whole client area is a browser
// engine, driven from one UI thread. Linux only (WebKitGTK); the launcher's status page is
// its only user. Windows hosts no engine: there the status window is a NativeWindow
// (os/windows/native_window.hpp) that the launcher draws itself.
//
// Threads: create, bind, loadPage, evaluate, run, terminate, present and destroy belong to
// the UI thread, the thread that called create. dispatch is the one way in from any other
// task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::os {

// The fixed options of the one window the launcher opens.
struct WebViewOptions {
  // The engine's own data (cache, storage); created when missing.
  std::string dataDir;
  std::string title;
  // Initial outer size; the window opens centred on the primary screen.
  int width = 0;
  int height = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;

  // Makes the client area exactly width × height and takes away resizing and maximising.
  virtual void fixSize(int width, int height) = 0;

  // Makes `name` a function of the page's global window object in every document loaded
  // afterwards; a call from the page returns at once and runs `fn` on the UI thread.
  // Bind before loadPage. Errors: the name is already bound, or is not an identifier.
  virtual Status bind(const std::string& name, std::function<void()> fn) = 0;

  // Shows `html` as the document.
  virtual void loadPage(std::string_view html) = 0;

  // Runs `script` in the current document, not waiting for it. UI thread only.
  virtual void evaluate(const std::string& script) = 0;

  // Queues `fn` to run once on the UI thread while the loop runs. Any thread; functions run
  // in the order they were queued. After destroy, or after the loop has ended for good,
  // queued functions never run.
  virtual void dispatch(std::function<void()> fn) = 0;

  // Runs the UI loop on the calling thread until terminate, or until the user closes the
  // window with its title bar button.
  virtual void run() = 0;

  // Ends the loop; functions queued after the one that called it stay unrun. UI thread only.
  virtual void terminate() = 0;

  // Brings the window to the front (restored if minimised), as far as the desktop lets a
  // program take the focus. UI thread only.
  virtual void present() = 0;

  // Releases the native window once the loop has ended. The object stays usable for
  // dispatch, which from then on does nothing.
  virtual void destroy() = 0;

  // For tests: evaluates `script` as an expression and hands its value as text (JSON for
  // objects) to `done` on the UI thread; an exception in the page arrives as an error.
  virtual void evaluateForTest(const std::string& script,
                               std::function<void(Result<std::string>)> done) = 0;
  // For tests: a PNG image of the visible page to `done` on the UI thread.
  virtual void snapshotForTest(std::function<void(Result<std::string>)> done) = 0;
};

// Creates and shows the window with the engine in it; nullptr when no display can be
// opened or the engine cannot start. Call on the thread that will run the loop.
std::unique_ptr<WebView> createWebView(const WebViewOptions& options);

}  // namespace morvane::os
