// The warning box: a GTK dialog where a display exists, a line on standard error where not.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/os.hpp"
#include "tests/support/in_child.hpp"

namespace morvane {
namespace {

TEST(Alert, WithoutADisplayWritesOneLineToStandardError) {
  const std::string text = "Не получилось установить лаунчер: mkdir /x: Permission denied";
  const auto child = test::inChild([&] {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    os::alert(text);
    return 0;
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.err, "MORVANE: " + text + "\n");
}

struct SeenDialog {
  bool found = false;
  std::string title;
  std::string text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  bool modal = false;
};

// Plays the user: finds the box among the open windows, notes what it shows, presses OK.
gboolean pressOk(gpointer data) {
  auto* seen = static_cast<SeenDialog*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkWindow* window = GTK_WINDOW(w->data);
    seen->found = true;
    seen->title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    seen->modal = gtk_window_get_modal(window);
    gchar* text = nullptr;
    g_object_get(w->data, "text", &text, "message-type", &seen->type, nullptr);
    seen->text = text ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
  }
  g_list_free(windows);
  return seen->found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST(Alert, WithADisplayShowsAModalWarningUntilDismissed) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  // In a child, like every use of GTK here: it is set up once per process.
  const auto child = test::inChild([] {
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    SeenDialog seen;
    g_timeout_add(50, pressOk, &seen);
    os::alert("Этот лаунчер не знает, откуда брать игру. 100% %s");
    if (!seen.found) return 3;
    fprintf(stderr, "title=%s|text=%s|warning=%d|modal=%d", seen.title.c_str(), seen.text.c_str(),
            seen.type == GTK_MESSAGE_WARNING, seen.modal);
    return 0;
  });
  ASSERT_EQ(child.exitCode, 0) << child.err;
  EXPECT_EQ(
      child.err,
      "title=MORVANE|text=Этот лаунчер не знает, откуда брать игру. 100% %s|warning=1|modal=1");
}

}  // namespace
}  // namespace morvane
