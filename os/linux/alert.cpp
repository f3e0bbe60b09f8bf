// The warning box for failures that come before, or without, the status window.
#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "os/os.hpp"

namespace morvane::os {
namespace {

// GTK is set up once per process; without a display it stays off and alerts go to stderr.
bool gtkReady() {
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  return ready;
}

void showDialog(const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "MORVANE");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the window system take the box away now, not when some later loop happens to run.
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

void alert(const std::string& text) {
  // One box at a time: GTK must not be entered from two tasks at once.
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (gtkReady()) {
    showDialog(text);
    return;
  }
  const std::string line = "MORVANE: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace morvane::os
