// The native frame around the page: its title, its fixed size in the middle of the screen,
// and its title bar's close button, which ends the window like "Закрыть".
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "launcher/ui/window.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/recorded_run.hpp"
#include "tests/support/signal_watch.hpp"
#include "tests/support/temp_dir.hpp"

// Last: Xlib's macros (Status, None, Bool) would otherwise rewrite the headers above.
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace morvane {
namespace {

using namespace std::chrono_literals;
using test::PageDriver;

// The one toplevel window the launcher shows. UI thread.
GtkWindow* launcherWindow() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* candidate = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(candidate)) &&
        g_strcmp0(gtk_window_get_title(candidate), "MORVANE") == 0) {
      found = candidate;
    }
  }
  g_list_free(toplevels);
  return found;
}

// Runs `fn` on the UI thread and hands back what it returns.
template <class Fn>
auto onUiThread(StatusView& view, Fn fn) -> decltype(fn()) {
  auto promise = std::make_shared<std::promise<decltype(fn())>>();
  auto future = promise->get_future();
  view.dispatch([promise, fn] { promise->set_value(fn()); });
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the UI thread did not answer";
    return {};
  }
  return future.get();
}

// What a window manager does when the title bar's close button is pressed: it sends the
// window a WM_DELETE_WINDOW message. libX11 is already loaded by GDK; its entry points are
// looked up rather than linked so that the tests need no X11 library of their own.
bool pressTitleBarClose(GtkWindow* window) {
  using InternAtom = Atom (*)(Display*, const char*, Bool);
  using SendEvent = int (*)(Display*, Window, Bool, long, XEvent*);
  using Flush = int (*)(Display*);
  auto internAtom = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "XInternAtom"));
  auto sendEvent = reinterpret_cast<SendEvent>(dlsym(RTLD_DEFAULT, "XSendEvent"));
  auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "XFlush"));
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (!internAtom || !sendEvent || !flush || gdkWindow == nullptr ||
      !GDK_IS_X11_WINDOW(gdkWindow)) {
    return false;
  }
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdkWindow));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_window_get_xid(gdkWindow);
  event.xclient.message_type = internAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(internAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = sendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  flush(display);
  return sent;
}

// Whether any popup menu is on screen. UI thread.
bool menuShown() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (gtk_widget_get_visible(GTK_WIDGET(item->data)) && child != nullptr && GTK_IS_MENU(child)) {
      shown = true;
    }
  }
  g_list_free(toplevels);
  return shown;
}

class WindowFrame : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::requireDisplay()); }
  test::TempDir home;
};

TEST_F(WindowFrame, IsAFixedSizeWindowTitledMorvaneInTheMiddleOfTheScreen) {
  auto w = newWindow(home.path(), [] {}, [] {});
  test::driveWindow(*w, [&](PageDriver& page) {
    EXPECT_EQ(page.waitFor("innerWidth+'x'+innerHeight", "640x380"), "640x380");
    struct Frame {
      bool found = false;
      bool resizable = true;
      bool viewHasFocus = false;
      int width = 0, height = 0, x = 0, y = 0, screenX = 0, screenY = 0, screenWidth = 0,
          screenHeight = 0;
    };
    Frame frame = onUiThread(*w->statusView(), [] {
      Frame f;
      GtkWindow* window = launcherWindow();
      if (window == nullptr) return f;
      f.found = true;
      f.resizable = gtk_window_get_resizable(window);
      // Parallel tests share one display, so which window the X server focuses is
      // theirs to decide; what is ours is where the window sends its keys.
      f.viewHasFocus = gtk_window_get_focus(window) != nullptr &&
                       gtk_window_get_focus(window) == gtk_bin_get_child(GTK_BIN(window));
      gtk_window_get_size(window, &f.width, &f.height);
      gtk_window_get_position(window, &f.x, &f.y);
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      f.screenX = area.x;
      f.screenY = area.y;
      f.screenWidth = area.width;
      f.screenHeight = area.height;
      return f;
    });
    ASSERT_TRUE(frame.found) << "no visible window titled MORVANE";
    EXPECT_FALSE(frame.resizable);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 380);
    EXPECT_NEAR(frame.x, frame.screenX + (frame.screenWidth - 640) / 2.0, 1);
    EXPECT_NEAR(frame.y, frame.screenY + (frame.screenHeight - 380) / 2.0, 1);
    EXPECT_TRUE(frame.viewHasFocus) << "keys must go to the page when the window is active";
  });
}

TEST_F(WindowFrame, OffersNoContextMenuAndNoDeveloperTools) {
  auto w = newWindow(home.path(), [] {}, [] {});
  test::driveWindow(*w, [&](PageDriver& page) {
    ASSERT_EQ(page.waitFor("typeof setState", "function"), "function");
    EXPECT_FALSE(onUiThread(*w->statusView(), [] {
      GtkWindow* window = launcherWindow();
      GtkWidget* view = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
      return view == nullptr || !WEBKIT_IS_WEB_VIEW(view) ||
             webkit_settings_get_enable_developer_extras(
                 webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    }));
    ASSERT_EQ(page.text("addEventListener('contextmenu',function(){window.menuAsked=true}),'ok'"),
              "ok");
    const test::SignalWatch menuRequests(WEBKIT_TYPE_WEB_VIEW, "context-menu");
    // A right click as GDK delivers it to the view.
    ASSERT_TRUE(onUiThread(*w->statusView(), [] {
      GtkWindow* window = launcherWindow();
      GtkWidget* view = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
      if (view == nullptr) return false;
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
      for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = 100;
        event->button.y = 100;
        event->button.button = 3;
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_widget_event(view, event);
        gdk_event_free(event);
      }
      return true;
    }));
    EXPECT_EQ(page.waitFor("window.menuAsked ? 'asked' : ''", "asked"), "asked")
        << "the click never reached the page";
    // The view decides about its menu while it emits "context-menu" on the UI thread;
    // once that emission has begun, a look from the UI thread comes after the decision.
    ASSERT_TRUE(test::eventually([&] { return menuRequests.count() > 0; }, 30s))
        << "the view never came to its menu";
    EXPECT_FALSE(onUiThread(*w->statusView(), [] { return menuShown(); }));
  });
}

TEST_F(WindowFrame, TitleBarCloseButtonEndsRunLikeClose) {
  auto w = newWindow(home.path(), [] {}, [] {});
  State s;
  s.Title = "Скачиваю игру";
  s.Progress = 0.3;
  w->Set(s);
  bool ended = false;
  test::driveWindow(*w, [&](PageDriver& page) {
    ASSERT_EQ(page.waitFor("document.getElementById('title').textContent", s.Title), s.Title);
    ASSERT_TRUE(onUiThread(*w->statusView(), [] {
      GtkWindow* window = launcherWindow();
      return window != nullptr && pressTitleBarClose(window);
    }));
    ended = page.endedWithin(5s);
  });
  EXPECT_TRUE(ended) << "the close button did not end the loop";
}

}  // namespace
}  // namespace morvane
