// A native window for a page drawn by its owner: a fixed-size top-level window whose
// client area shows the owner's back buffer, with owner-drawn push buttons and text
// controls over it, its UI loop, its DPI and pictures of it for tests. What it shows and
// what its buttons do is the owner's (the NativeWindowClient).
//
// Threads: the thread that calls create is the UI thread for the window's life; it is a
// COM single-threaded apartment from before the window exists. dispatch posts to it from
// any thread; everything else belongs to it.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "os/ui_job_queue.hpp"

namespace morvane::os {

// How a button is to be drawn.
struct ButtonLook {
  bool hot = false;      // under the mouse
  bool pressed = false;  // held down
  bool focused = false;  // has the keyboard focus and the keyboard is in use
};

// What the window asks of its owner, always on the UI thread.
class NativeWindowClient {
 public:
  virtual ~NativeWindowClient() = default;
  // The client area's pixels, as large as the client area.
  virtual HDC backBuffer() const = 0;
  // Draws button `id` into `target`, whose origin is the button's top left corner; `place`
  // is where the button is in client coordinates.
  virtual void drawButton(int id, HDC target, const RECT& place, const ButtonLook& look) = 0;
  // A visible button was clicked, or took Enter or Escape (see setCancelButton).
  virtual void pressed(int id) = 0;
  // The window moved to a screen of another DPI; it is resized and redrawn afterwards.
  virtual void dpiChanged(int dpi) = 0;
  // One frame of the animation timer; false stops the timer.
  virtual bool frame() = 0;
};

class NativeWindow {
 public:
  // Makes the window `initial` pixels large, hidden on the primary screen; nullptr when
  // this process cannot show windows to a user (a service) or Windows refuses. `client`
  // outlives the window.
  static std::unique_ptr<NativeWindow> create(const std::wstring& title, SIZE initial,
                                              NativeWindowClient& client);
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow();

  // The DPI of the screen the window is on (96: 100%).
  int dpi() const;

  // Adds an owner-drawn push button, hidden until placed; the first added that is visible
  // takes the focus. False when Windows refuses.
  bool addButton(int id, const std::wstring& label);
  // Adds a text control that shows the back buffer under it and holds `text` for screen
  // readers. False when Windows refuses.
  bool addText(int id);
  // The button Escape presses, as a dialog's cancel button.
  void setCancelButton(int id) { cancel_ = id; }

  // Makes the client area `client` device pixels, around the window's centre.
  void setClientSize(SIZE client);
  // Puts the window in the middle of the primary screen's work area.
  void centre();
  // Shows the window for the first time and gives a button the focus.
  void show();

  // Moves control `id` to `box` (client coordinates) and shows or hides it.
  void place(int id, const RECT& box, bool shown);
  void setText(int id, const std::wstring& text);
  bool visible(int id) const;
  // Gives button `id` the focus, now when the window is active, else when it is activated.
  void focus(int id);
  // Moves the focus to the first visible button when the focused one has gone.
  void keepFocusVisible();

  // Repaints everything from the back buffer, or only `box`.
  void redraw();
  void redraw(const RECT& box);
  // Starts the animation timer, which calls frame about 60 times a second.
  void animate();

  void dispatch(std::function<void()> fn) { queue_.push(std::move(fn)); }
  // Runs the loop until terminate or the title bar's close button.
  void run();
  void terminate();
  void present();
  // Releases the native window; dispatch then does nothing.
  void destroy();

  // When the client area was first painted; nothing before.
  std::optional<std::chrono::steady_clock::time_point> firstPaint() const { return firstPaint_; }
  // A PNG of the client area as the screen shows it.
  Result<std::string> snapshot();

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK buttonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  explicit NativeWindow(NativeWindowClient& client) : client_(client) {}
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void onPaint();
  void onDpiChanged(int dpi, const RECT& suggested);
  bool onDrawItem(const DRAWITEMSTRUCT& item);
  void press(HWND button);
  bool handleKey(const MSG& msg);
  HWND control(int id) const;
  bool isButton(HWND window) const;

  // The COM apartment of the UI thread, entered before the window exists and left after.
  class Apartment {
   public:
    Apartment() : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment() { leave(); }
    void leave() {
      if (entered_) CoUninitialize();
      entered_ = false;
    }

   private:
    bool entered_;
  };

  NativeWindowClient& client_;
  Apartment apartment_;
  // A waiting function is announced with one posted message at a time, so a long queue
  // never floods the thread's message queue and input and painting interleave with it.
  UiJobQueue queue_{[this] { return PostMessageW(window_, dispatchMessage, 0, 0) != FALSE; }};
  HWND window_ = nullptr;
  std::vector<std::pair<int, HWND>> buttons_;  // in the order they were added
  std::vector<std::pair<int, HWND>> texts_;
  int cancel_ = 0;
  HWND hot_ = nullptr;         // the button under the mouse
  HWND lastFocus_ = nullptr;   // given back when the window is activated again
  bool keyboardCues_ = false;  // a key was pressed: the focused button shows its ring
  bool ended_ = false;
  bool closedByUser_ = false;  // a close before the loop runs must still end it at once
  std::optional<std::chrono::steady_clock::time_point> firstPaint_;

  static constexpr UINT dispatchMessage = WM_APP + 1;
};

}  // namespace morvane::os
