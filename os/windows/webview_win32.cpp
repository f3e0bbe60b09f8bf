// The status window on Windows: a native Win32 window that draws the status page itself.
// No browser engine is hosted (WebView2 can be neither built nor run here); the window
// keeps the page's contract instead: it shows the load-time look, calls the host's
// "ready" once loaded, takes each state from the host's one line of script
// ("window.setState && setState({...})") and calls "retry", "openSite" and "quit" from
// its three buttons.
//
// Threads: the thread that calls createWebView is the UI thread for the window's life; it
// is a COM single-threaded apartment from before the window exists, so that a web view
// backend can take its place behind the same seam. dispatch posts to it from any thread.

#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "os/ui_job_queue.hpp"
#include "os/webview.hpp"
#include "os/windows/webview_dib.hpp"
#include "os/windows/webview_page_painter.hpp"
#include "os/windows/webview_png.hpp"
#include "os/windows/webview_status_look.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

constexpr wchar_t windowClass[] = L"MorvaneStatusWindow";
constexpr UINT dispatchMessage = WM_APP + 1;
constexpr UINT_PTR animationTimer = 1;
// About one frame of a 60 Hz screen; Windows rounds timers to its tick anyway.
constexpr UINT frameMs = 15;
constexpr DWORD windowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD windowExStyle = WS_EX_CONTROLPARENT;

struct ButtonSpec {
  PageButton which;
  int id;
  const wchar_t* text;
  const char* binding;  // the host function the page's button calls
};
constexpr ButtonSpec buttonSpecs[] = {
    {PageButton::retry, 101, L"Повторить", "retry"},
    {PageButton::site, 102, L"Открыть сайт", "openSite"},
    {PageButton::close, 103, L"Закрыть", "quit"},
};

// The DPI functions of Windows 10 1607 and later, looked up so that the window still opens
// on older systems, at the system's DPI.
struct DpiFunctions {
  using SetThreadContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using ForWindow = UINT(WINAPI*)(HWND);
  using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  SetThreadContext setThreadContext = nullptr;
  ForWindow forWindow = nullptr;
  AdjustForDpi adjust = nullptr;

  static const DpiFunctions& get() {
    static const DpiFunctions functions = [] {
      DpiFunctions f;
      HMODULE user32 = GetModuleHandleW(L"user32.dll");
      if (user32 == nullptr) return f;
      f.setThreadContext = reinterpret_cast<SetThreadContext>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
      f.forWindow = reinterpret_cast<ForWindow>(
          reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
      f.adjust = reinterpret_cast<AdjustForDpi>(
          reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")));
      return f;
    }();
    return functions;
  }
};

int dpiOf(HWND window) {
  const auto& dpi = DpiFunctions::get();
  if (dpi.forWindow != nullptr) return static_cast<int>(dpi.forWindow(window));
  HDC dc = GetDC(window);
  const int value = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  return value;
}

// The outer size of a window whose client area is `client`.
SIZE outerSize(SIZE client, int dpi) {
  RECT box{0, 0, client.cx, client.cy};
  const auto& functions = DpiFunctions::get();
  if (functions.adjust != nullptr) {
    functions.adjust(&box, windowStyle, FALSE, windowExStyle, static_cast<UINT>(dpi));
  } else {
    AdjustWindowRectEx(&box, windowStyle, FALSE, windowExStyle);
  }
  return SIZE{box.right - box.left, box.bottom - box.top};
}

// Whether this process can show windows to a user at all: a service's window station is
// invisible, and there the warning boxes are the better fallback.
bool interactive() {
  USEROBJECTFLAGS flags{};
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// `child`'s box in its parent's client coordinates.
RECT placeOf(HWND child) {
  RECT box{};
  GetWindowRect(child, &box);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&box), 2);
  return box;
}

bool isIdentifier(const std::string& name) {
  if (name.empty()) return false;
  auto first = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (!first(name[0])) return false;
  for (char c : name) {
    if (!first(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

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

class Win32WebView final : public WebView {
 public:
  Win32WebView() = default;
  ~Win32WebView() override { destroy(); }

  bool open(const WebViewOptions& options);

  void fixSize(int width, int height) override;
  Status bind(const std::string& name, std::function<void()> fn) override;
  void loadPage(std::string_view html) override;
  void evaluate(const std::string& script) override;
  void dispatch(std::function<void()> fn) override { queue_.push(std::move(fn)); }
  void run() override;
  void terminate() override;
  void present() override;
  void destroy() override;
  void evaluateForTest(const std::string& script,
                       std::function<void(Result<std::string>)> done) override;
  void snapshotForTest(std::function<void(Result<std::string>)> done) override;

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK buttonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

  void show(const StatusLook& look);
  void placeButtons();
  void placeTexts();
  void redrawAll();
  void onPaint();
  void onTimer();
  void press(int id);
  bool handleKey(const MSG& msg);
  void focusFirstVisible();
  HWND buttonWindow(PageButton which) const;
  const ButtonSpec* specOf(HWND button) const;

  Apartment apartment_;
  // A waiting function is announced with one posted message at a time, so a long queue
  // never floods the thread's message queue and input and painting interleave with it.
  UiJobQueue queue_{[this] { return PostMessageW(window_, dispatchMessage, 0, 0) != FALSE; }};
  HWND window_ = nullptr;
  std::map<PageButton, HWND> buttons_;
  // The headline, the detail and the version as text controls laid over where they are
  // drawn: screen readers read them, and they show the same pixels.
  HWND titleText_ = nullptr;
  HWND detailText_ = nullptr;
  HWND versionText_ = nullptr;
  HWND hot_ = nullptr;        // the button under the mouse
  HWND lastFocus_ = nullptr;  // given back when the window is activated again
  std::unique_ptr<PagePainter> painter_;
  std::map<std::string, std::function<void()>> bindings_;
  int cssWidth_ = 0;
  int cssHeight_ = 0;
  bool keyboardCues_ = false;  // a key was pressed: the focused button shows its ring
  bool ended_ = false;
  bool closedByUser_ = false;  // a close before the loop runs must still end it at once
  Clock::time_point opened_{};
  Clock::time_point firstPaint_{};
  bool painted_ = false;
};

WNDPROC originalButtonProc = nullptr;

bool registerClass() {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (GetClassInfoExW(instance, windowClass, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32WebView::windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = windowClass;
  return RegisterClassExW(&wc) != 0;
}

bool Win32WebView::open(const WebViewOptions& options) {
  opened_ = Clock::now();
  if (!interactive() || !registerClass()) return false;
  // Sharp at any scaling, also in a program without the launcher's manifest.
  if (const auto& dpi = DpiFunctions::get(); dpi.setThreadContext != nullptr) {
    dpi.setThreadContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  cssWidth_ = options.width;
  cssHeight_ = options.height;

  // Made hidden on the primary screen, so that its DPI is known before it is sized.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(primary, &monitor)) return false;
  const RECT& work = monitor.rcWork;
  window_ = CreateWindowExW(windowExStyle, windowClass, toWide(options.title).c_str(), windowStyle,
                            work.left, work.top, options.width, options.height, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) return false;

  painter_ = std::make_unique<PagePainter>(cssWidth_, cssHeight_, dpiOf(window_));
  for (const ButtonSpec& spec : buttonSpecs) {
    HWND button = CreateWindowExW(
        0, L"BUTTON", spec.text, WS_CHILD | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 0, 0, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), GetModuleHandleW(nullptr), nullptr);
    if (button == nullptr) return false;
    originalButtonProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&buttonProc)));
    buttons_[spec.which] = button;
  }
  for (HWND* text : {&titleText_, &detailText_, &versionText_}) {
    *text = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 0, 0, 0, 0,
                            window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (*text == nullptr) return false;
  }
  fixSize(options.width, options.height);
  const SIZE outer = outerSize(painter_->clientSize(), painter_->dpi());
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - outer.cx) / 2,
               work.top + (work.bottom - work.top - outer.cy) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  show(StatusLook{});
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  focusFirstVisible();
  return true;
}

void Win32WebView::fixSize(int width, int height) {
  if (window_ == nullptr) return;
  // The style already has neither a sizing border nor a maximise button; what is left is
  // to make the client area exactly the page's size, around the same centre.
  if (painter_ == nullptr || width != cssWidth_ || height != cssHeight_) {
    const StatusLook look = painter_ != nullptr ? painter_->look() : StatusLook{};
    cssWidth_ = width;
    cssHeight_ = height;
    painter_ = std::make_unique<PagePainter>(width, height, dpiOf(window_));
    const auto moment = Clock::now();
    painter_->setLook(look, moment);
    painter_->render(moment);
  }
  RECT now{};
  GetWindowRect(window_, &now);
  const SIZE outer = outerSize(painter_->clientSize(), painter_->dpi());
  const int x = (now.left + now.right) / 2 - outer.cx / 2;
  const int y = (now.top + now.bottom) / 2 - outer.cy / 2;
  SetWindowPos(window_, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  placeButtons();
  placeTexts();
  redrawAll();
}

Status Win32WebView::bind(const std::string& name, std::function<void()> fn) {
  if (window_ == nullptr) return fail(makeError(errc::unsupported, "bind " + name + ": no view"));
  if (!isIdentifier(name)) {
    return fail(makeError(errc::invalid_argument, "bind " + name + ": not a script name"));
  }
  if (!bindings_.emplace(name, std::move(fn)).second) {
    return fail(makeError(errc::invalid_argument, "bind " + name + ": already bound"));
  }
  return {};
}

void Win32WebView::loadPage(std::string_view) {
  if (window_ == nullptr) return;
  // The page is drawn natively; what its text holds is already in the painter. Like the
  // loaded page, the window starts on the load-time look and asks the host for the state.
  show(StatusLook{});
  dispatch([this] {
    auto ready = bindings_.find("ready");
    if (ready != bindings_.end() && ready->second) ready->second();
  });
}

void Win32WebView::evaluate(const std::string& script) {
  if (window_ == nullptr) return;
  // The host sends the page nothing but states; any other script has nothing to run on.
  if (auto look = lookOfPushScript(script)) show(*look);
}

void Win32WebView::show(const StatusLook& look) {
  const bool retryAppears = look.canRetry && !painter_->look().canRetry;
  const auto now = Clock::now();
  painter_->setLook(look, now);
  placeButtons();
  painter_->render(now);
  placeTexts();
  redrawAll();
  if (painter_->animating(now)) SetTimer(window_, animationTimer, frameMs, nullptr);
  // A player who sees the failure presses Enter to try again.
  if (retryAppears) {
    lastFocus_ = buttonWindow(PageButton::retry);
    if (GetActiveWindow() == window_) SetFocus(lastFocus_);
  } else if (!IsWindowVisible(GetFocus()) || lastFocus_ == nullptr ||
             !IsWindowVisible(lastFocus_)) {
    focusFirstVisible();
  }
}

void Win32WebView::placeTexts() {
  if (painter_ == nullptr) return;
  const auto& places = painter_->textPlaces();
  const StatusLook& look = painter_->look();
  const std::pair<HWND, std::pair<RECT, std::wstring>> texts[] = {
      {titleText_, {places.title, look.title}},
      {detailText_, {places.detail, look.detail}},
      {versionText_, {places.version, look.version.empty() ? L"" : L"версия " + look.version}},
  };
  for (const auto& [control, place] : texts) {
    if (control == nullptr) continue;
    const RECT& box = place.first;
    SetWindowTextW(control, place.second.c_str());
    SetWindowPos(control, nullptr, box.left, box.top, box.right - box.left, box.bottom - box.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
}

void Win32WebView::placeButtons() {
  if (painter_ == nullptr) return;
  auto places = painter_->buttonPlaces();
  for (const auto& [which, button] : buttons_) {
    bool shown = false;
    for (const auto& [placed, box] : places) {
      if (placed != which) continue;
      shown = true;
      SetWindowPos(button, nullptr, box.left, box.top, box.right - box.left, box.bottom - box.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
    ShowWindow(button, shown ? SW_SHOWNA : SW_HIDE);
  }
}

void Win32WebView::redrawAll() {
  if (window_ == nullptr) return;
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_NOERASE);
}

void Win32WebView::focusFirstVisible() {
  for (PageButton which : {PageButton::retry, PageButton::site, PageButton::close}) {
    HWND button = buttonWindow(which);
    if (button != nullptr && IsWindowVisible(button)) {
      lastFocus_ = button;
      if (GetActiveWindow() == window_) SetFocus(button);
      return;
    }
  }
}

HWND Win32WebView::buttonWindow(PageButton which) const {
  auto found = buttons_.find(which);
  return found == buttons_.end() ? nullptr : found->second;
}

const ButtonSpec* Win32WebView::specOf(HWND button) const {
  for (const ButtonSpec& spec : buttonSpecs) {
    if (buttonWindow(spec.which) == button) return &spec;
  }
  return nullptr;
}

void Win32WebView::press(int id) {
  for (const ButtonSpec& spec : buttonSpecs) {
    if (spec.id != id) continue;
    // A hidden button cannot be pressed, as on the page.
    if (!IsWindowVisible(buttonWindow(spec.which))) return;
    auto bound = bindings_.find(spec.binding);
    if (bound != bindings_.end() && bound->second) bound->second();
    return;
  }
}

// Enter presses the button that has the focus; Escape is "Закрыть", as in any dialog.
bool Win32WebView::handleKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.hwnd != window_ && GetParent(msg.hwnd) != window_)) {
    return false;
  }
  // Like a browser's focus-visible: the focus ring shows once the keyboard is in use.
  if (!keyboardCues_) {
    keyboardCues_ = true;
    for (const auto& [which, button] : buttons_) InvalidateRect(button, nullptr, FALSE);
  }
  if (msg.wParam == VK_ESCAPE) {
    press(specOf(buttonWindow(PageButton::close))->id);
    return true;
  }
  if (msg.wParam == VK_RETURN) {
    // The focused button; while another program holds the keyboard, the one that had it.
    HWND focus = specOf(GetFocus()) != nullptr ? GetFocus() : lastFocus_;
    if (const ButtonSpec* spec = specOf(focus)) press(spec->id);
    return true;
  }
  return false;
}

void Win32WebView::run() {
  if (window_ == nullptr || closedByUser_) return;
  ended_ = false;
  queue_.start();
  MSG msg;
  while (!ended_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (handleKey(msg) || IsDialogMessageW(window_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  queue_.stop();
}

void Win32WebView::terminate() {
  ended_ = true;
  queue_.stop();
  if (window_ != nullptr) KillTimer(window_, animationTimer);
}

void Win32WebView::present() {
  if (window_ == nullptr) return;
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  SetForegroundWindow(window_);
}

void Win32WebView::destroy() {
  queue_.close();
  if (window_ != nullptr) {
    KillTimer(window_, animationTimer);
    HWND window = window_;
    window_ = nullptr;
    DestroyWindow(window);
  }
  buttons_.clear();
  titleText_ = detailText_ = versionText_ = nullptr;
  hot_ = lastFocus_ = nullptr;
  painter_.reset();
  bindings_.clear();
  apartment_.leave();
}

void Win32WebView::onPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  if (painter_ != nullptr) {
    const RECT& r = paint.rcPaint;
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, painter_->backBuffer(), r.left,
           r.top, SRCCOPY);
  }
  EndPaint(window_, &paint);
  if (!painted_) {
    painted_ = true;
    firstPaint_ = Clock::now();
  }
}

void Win32WebView::onTimer() {
  const auto now = Clock::now();
  if (painter_ == nullptr || !painter_->animating(now)) {
    KillTimer(window_, animationTimer);
    if (painter_ != nullptr) {
      // The last frame: the fill at its place.
      RECT bar = painter_->renderBar(now);
      InvalidateRect(window_, &bar, FALSE);
    }
    return;
  }
  RECT bar = painter_->renderBar(now);
  InvalidateRect(window_, &bar, FALSE);
}

LRESULT CALLBACK Win32WebView::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32WebView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ != window) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->handle(message, wParam, lParam);
}

LRESULT Win32WebView::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case dispatchMessage:
      if (std::function<void()> job = queue_.take()) {
        job();
        queue_.wakeForNext();
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the back buffer covers every pixel
    case WM_PAINT:
      onPaint();
      return 0;
    case WM_TIMER:
      if (wParam == animationTimer) onTimer();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) press(LOWORD(wParam));
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlType == ODT_STATIC && painter_ != nullptr) {
        // A text control shows the back buffer's pixels under it.
        const RECT place = placeOf(item->hwndItem);
        BitBlt(item->hDC, 0, 0, place.right - place.left, place.bottom - place.top,
               painter_->backBuffer(), place.left, place.top, SRCCOPY);
        return TRUE;
      }
      const ButtonSpec* spec = specOf(item->hwndItem);
      if (spec == nullptr || painter_ == nullptr) return FALSE;
      const RECT place = placeOf(item->hwndItem);
      painter_->paintButton(item->hDC, place, spec->text, spec->which == PageButton::retry,
                            item->hwndItem == hot_, (item->itemState & ODS_SELECTED) != 0,
                            keyboardCues_ && (item->itemState & ODS_FOCUS) != 0);
      return TRUE;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        if (specOf(GetFocus()) != nullptr) lastFocus_ = GetFocus();
      } else if (lastFocus_ != nullptr && IsWindowVisible(lastFocus_)) {
        SetFocus(lastFocus_);
      } else {
        focusFirstVisible();
      }
      return 0;
    case WM_SETFOCUS:
      if (lastFocus_ != nullptr && IsWindowVisible(lastFocus_)) SetFocus(lastFocus_);
      return 0;
    case WM_DPICHANGED: {
      if (painter_ != nullptr) painter_->setDpi(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      placeButtons();
      if (painter_ != nullptr) painter_->render(Clock::now());
      placeTexts();
      redrawAll();
      return 0;
    }
    case WM_CLOSE:
      // The title bar's close button ends the loop like "Закрыть"; the window itself
      // stays until destroy.
      closedByUser_ = true;
      terminate();
      return 0;
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

LRESULT CALLBACK Win32WebView::buttonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32WebView*>(GetWindowLongPtrW(GetParent(button), GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // drawn whole in WM_DRAWITEM
    case WM_MOUSEMOVE:
      if (self != nullptr && self->hot_ != button) {
        HWND previous = self->hot_;
        self->hot_ = button;
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
        TrackMouseEvent(&track);
        if (previous != nullptr) InvalidateRect(previous, nullptr, FALSE);
        InvalidateRect(button, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      if (self != nullptr && self->hot_ == button) {
        self->hot_ = nullptr;
        InvalidateRect(button, nullptr, FALSE);
      }
      break;
    case WM_SETFOCUS:
      if (self != nullptr) self->lastFocus_ = button;
      break;
    default:
      break;
  }
  return CallWindowProcW(originalButtonProc, button, message, wParam, lParam);
}

void Win32WebView::evaluateForTest(const std::string& script,
                                   std::function<void(Result<std::string>)> done) {
  if (window_ == nullptr || painter_ == nullptr) {
    done(fail(makeError(errc::unsupported, "evaluate: no view")));
    return;
  }
  // No script engine: the window answers what tests ask of a page drawn natively.
  if (script == "shownState") {
    done(describeLook(painter_->look()));
    return;
  }
  if (script == "firstPaintMs") {
    if (!painted_) {
      done(fail(makeError(errc::unsupported, "evaluate: not painted yet")));
      return;
    }
    done(std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(firstPaint_ - opened_).count()));
    return;
  }
  done(fail(makeError(errc::unsupported, "evaluate: the native window runs no script: " + script)));
}

void Win32WebView::snapshotForTest(std::function<void(Result<std::string>)> done) {
  if (window_ == nullptr) {
    done(fail(makeError(errc::unsupported, "snapshot: no view")));
    return;
  }
  // What is on the screen, once every pending paint of the window and its buttons is done.
  RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT client{};
  GetClientRect(window_, &client);
  Dib picture(client.right, client.bottom);
  if (!picture.valid()) {
    done(fail(makeError(errc::unsupported, "snapshot: no bitmap")));
    return;
  }
  HDC screen = GetDC(window_);
  BitBlt(picture.dc(), 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
  ReleaseDC(window_, screen);
  GdiFlush();
  done(encodePng(picture.pixels(), picture.width(), picture.height()));
}

}  // namespace

std::unique_ptr<WebView> createWebView(const WebViewOptions& options) {
  auto view = std::make_unique<Win32WebView>();
  if (!view->open(options)) return nullptr;
  return view;
}

}  // namespace morvane::os
