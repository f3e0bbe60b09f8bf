#include "os/windows/native_window.hpp"

#include <utility>

#include "os/windows/dib.hpp"
#include "os/windows/png.hpp"

namespace morvane::os {
namespace {

constexpr wchar_t windowClass[] = L"MorvaneStatusWindow";
constexpr UINT_PTR animationTimer = 1;
// About one frame of a 60 Hz screen; Windows rounds timers to its tick anyway.
constexpr UINT frameMs = 15;
constexpr DWORD windowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD windowExStyle = WS_EX_CONTROLPARENT;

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

// The primary screen's work area; nothing when Windows cannot say.
std::optional<RECT> primaryWorkArea() {
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(primary, &monitor)) return std::nullopt;
  return monitor.rcWork;
}

// `child`'s box in its parent's client coordinates.
RECT placeOf(HWND child) {
  RECT box{};
  GetWindowRect(child, &box);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&box), 2);
  return box;
}

WNDPROC originalButtonProc = nullptr;

bool registerClass() {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (GetClassInfoExW(instance, windowClass, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &NativeWindow::windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = windowClass;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

std::unique_ptr<NativeWindow> NativeWindow::create(const std::wstring& title, SIZE initial,
                                                   NativeWindowClient& client) {
  if (!interactive() || !registerClass()) return nullptr;
  // Sharp at any scaling, also in a program without the launcher's manifest.
  if (const auto& dpi = DpiFunctions::get(); dpi.setThreadContext != nullptr) {
    dpi.setThreadContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  // Made hidden on the primary screen, so that its DPI is known before it is sized.
  const std::optional<RECT> work = primaryWorkArea();
  if (!work) return nullptr;
  std::unique_ptr<NativeWindow> made(new NativeWindow(client));
  made->window_ = CreateWindowExW(windowExStyle, windowClass, title.c_str(), windowStyle,
                                  work->left, work->top, initial.cx, initial.cy, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), made.get());
  if (made->window_ == nullptr) return nullptr;
  return made;
}

NativeWindow::~NativeWindow() { destroy(); }

int NativeWindow::dpi() const {
  const auto& dpi = DpiFunctions::get();
  if (dpi.forWindow != nullptr) return static_cast<int>(dpi.forWindow(window_));
  HDC dc = GetDC(window_);
  const int value = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window_, dc);
  return value;
}

bool NativeWindow::addButton(int id, const std::wstring& label) {
  HWND button = CreateWindowExW(
      0, L"BUTTON", label.c_str(), WS_CHILD | WS_TABSTOP | BS_OWNERDRAW, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (button == nullptr) return false;
  originalButtonProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&buttonProc)));
  buttons_.emplace_back(id, button);
  return true;
}

bool NativeWindow::addText(int id) {
  HWND text = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 0, 0, 0, 0,
                              window_, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (text == nullptr) return false;
  texts_.emplace_back(id, text);
  return true;
}

void NativeWindow::setClientSize(SIZE client) {
  // The style has neither a sizing border nor a maximise button; what is left is to make
  // the client area exactly the page's size, around the same centre.
  RECT now{};
  GetWindowRect(window_, &now);
  const SIZE outer = outerSize(client, dpi());
  const int x = (now.left + now.right) / 2 - outer.cx / 2;
  const int y = (now.top + now.bottom) / 2 - outer.cy / 2;
  SetWindowPos(window_, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativeWindow::centre() {
  const std::optional<RECT> work = primaryWorkArea();
  if (!work) return;
  RECT frame{};
  GetWindowRect(window_, &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  SetWindowPos(window_, nullptr, work->left + (work->right - work->left - width) / 2,
               work->top + (work->bottom - work->top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void NativeWindow::show() {
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  lastFocus_ = nullptr;
  keepFocusVisible();
}

HWND NativeWindow::control(int id) const {
  for (const auto* controls : {&buttons_, &texts_}) {
    for (const auto& [controlId, hwnd] : *controls) {
      if (controlId == id) return hwnd;
    }
  }
  return nullptr;
}

bool NativeWindow::isButton(HWND window) const {
  if (window == nullptr) return false;
  for (const auto& [id, button] : buttons_) {
    if (button == window) return true;
  }
  return false;
}

void NativeWindow::place(int id, const RECT& box, bool shown) {
  HWND target = control(id);
  if (target == nullptr) return;
  SetWindowPos(target, nullptr, box.left, box.top, box.right - box.left, box.bottom - box.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  ShowWindow(target, shown ? SW_SHOWNA : SW_HIDE);
}

void NativeWindow::setText(int id, const std::wstring& text) {
  if (HWND target = control(id)) SetWindowTextW(target, text.c_str());
}

bool NativeWindow::visible(int id) const {
  HWND target = control(id);
  return target != nullptr && IsWindowVisible(target);
}

void NativeWindow::focus(int id) {
  lastFocus_ = control(id);
  if (GetActiveWindow() == window_) SetFocus(lastFocus_);
}

void NativeWindow::keepFocusVisible() {
  if (IsWindowVisible(GetFocus()) && lastFocus_ != nullptr && IsWindowVisible(lastFocus_)) return;
  for (const auto& [id, button] : buttons_) {
    if (IsWindowVisible(button)) {
      lastFocus_ = button;
      if (GetActiveWindow() == window_) SetFocus(button);
      return;
    }
  }
}

void NativeWindow::redraw() {
  if (window_ == nullptr) return;
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_NOERASE);
}

void NativeWindow::redraw(const RECT& box) {
  if (window_ != nullptr) InvalidateRect(window_, &box, FALSE);
}

void NativeWindow::animate() {
  if (window_ != nullptr) SetTimer(window_, animationTimer, frameMs, nullptr);
}

void NativeWindow::press(HWND button) {
  // A hidden button cannot be pressed, as on the page.
  if (button == nullptr || !IsWindowVisible(button)) return;
  for (const auto& [id, hwnd] : buttons_) {
    if (hwnd == button) client_.pressed(id);
  }
}

// Enter presses the button that has the focus; Escape the cancel button, as in any dialog.
bool NativeWindow::handleKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.hwnd != window_ && GetParent(msg.hwnd) != window_)) {
    return false;
  }
  // Like a browser's focus-visible: the focus ring shows once the keyboard is in use.
  if (!keyboardCues_) {
    keyboardCues_ = true;
    for (const auto& [id, button] : buttons_) InvalidateRect(button, nullptr, FALSE);
  }
  if (msg.wParam == VK_ESCAPE) {
    press(control(cancel_));
    return true;
  }
  if (msg.wParam == VK_RETURN) {
    // The focused button; while another program holds the keyboard, the one that had it.
    HWND focus = isButton(GetFocus()) ? GetFocus() : lastFocus_;
    if (isButton(focus)) press(focus);
    return true;
  }
  return false;
}

void NativeWindow::run() {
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

void NativeWindow::terminate() {
  ended_ = true;
  queue_.stop();
  if (window_ != nullptr) KillTimer(window_, animationTimer);
}

void NativeWindow::present() {
  if (window_ == nullptr) return;
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  SetForegroundWindow(window_);
}

void NativeWindow::destroy() {
  queue_.close();
  if (window_ != nullptr) {
    KillTimer(window_, animationTimer);
    HWND window = window_;
    window_ = nullptr;
    DestroyWindow(window);
  }
  buttons_.clear();
  texts_.clear();
  hot_ = lastFocus_ = nullptr;
  apartment_.leave();
}

void NativeWindow::onPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  const RECT& r = paint.rcPaint;
  BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, client_.backBuffer(), r.left, r.top,
         SRCCOPY);
  EndPaint(window_, &paint);
  if (!firstPaint_) firstPaint_ = std::chrono::steady_clock::now();
}

bool NativeWindow::onDrawItem(const DRAWITEMSTRUCT& item) {
  const RECT place = placeOf(item.hwndItem);
  if (item.CtlType == ODT_STATIC) {
    // A text control shows the back buffer's pixels under it.
    BitBlt(item.hDC, 0, 0, place.right - place.left, place.bottom - place.top, client_.backBuffer(),
           place.left, place.top, SRCCOPY);
    return true;
  }
  for (const auto& [id, button] : buttons_) {
    if (button != item.hwndItem) continue;
    ButtonLook look;
    look.hot = item.hwndItem == hot_;
    look.pressed = (item.itemState & ODS_SELECTED) != 0;
    look.focused = keyboardCues_ && (item.itemState & ODS_FOCUS) != 0;
    client_.drawButton(id, item.hDC, place, look);
    return true;
  }
  return false;
}

void NativeWindow::onDpiChanged(int dpi, const RECT& suggested) {
  client_.dpiChanged(dpi);
  SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  redraw();
}

LRESULT CALLBACK NativeWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ != window) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->handle(message, wParam, lParam);
}

LRESULT NativeWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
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
      if (wParam == animationTimer && !client_.frame()) KillTimer(window_, animationTimer);
      return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) press(control(LOWORD(wParam)));
      return 0;
    case WM_DRAWITEM:
      return onDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) ? TRUE : FALSE;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        if (isButton(GetFocus())) lastFocus_ = GetFocus();
      } else if (lastFocus_ != nullptr && IsWindowVisible(lastFocus_)) {
        SetFocus(lastFocus_);
      } else {
        lastFocus_ = nullptr;
        keepFocusVisible();
      }
      return 0;
    case WM_SETFOCUS:
      if (lastFocus_ != nullptr && IsWindowVisible(lastFocus_)) SetFocus(lastFocus_);
      return 0;
    case WM_DPICHANGED:
      onDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_CLOSE:
      // The title bar's close button ends the loop; the window itself stays until destroy.
      closedByUser_ = true;
      terminate();
      return 0;
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

LRESULT CALLBACK NativeWindow::buttonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(GetParent(button), GWLP_USERDATA));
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

Result<std::string> NativeWindow::snapshot() {
  if (window_ == nullptr) return fail(makeError(errc::unsupported, "snapshot: no window"));
  // What is on the screen, once every pending paint of the window and its buttons is done.
  RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT client{};
  GetClientRect(window_, &client);
  Dib picture(client.right, client.bottom);
  if (!picture.valid()) return fail(makeError(errc::unsupported, "snapshot: no bitmap"));
  HDC screen = GetDC(window_);
  BitBlt(picture.dc(), 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
  ReleaseDC(window_, screen);
  GdiFlush();
  return encodePng(picture.pixels(), picture.width(), picture.height());
}

}  // namespace morvane::os
