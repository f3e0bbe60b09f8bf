// The web view on Linux: WebKitGTK 4.1 in a GTK 3 window, driven by a GLib main loop on
// the default main context of the thread that called createWebView.
//
// A page calls the host through a script message handler; a user script injected at
// document start gives each bound name the shape of a plain global function.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "os/os.hpp"
#include "os/ui_job_queue.hpp"
#include "os/webview.hpp"

namespace morvane::os {
namespace {

// The engine gets this long to run its first script before we give up on it; a cold
// start on a slow disk takes a few seconds, a broken sandbox never answers or crashes.
constexpr guint engineStartTimeoutMs = 20000;

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorDeleter {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GCharDeleter {
  void operator()(char* text) const noexcept { g_free(text); }
};
using GCharPtr = std::unique_ptr<char, GCharDeleter>;

Error webkitError(const GError* error, std::string_view what) {
  return makeError(errc::unsupported,
                   std::string(what) + ": " + (error != nullptr ? error->message : "failed"));
}

bool isIdentifier(const std::string& name) {
  if (name.empty()) return false;
  auto first = [](char c) { return g_ascii_isalpha(c) || c == '_' || c == '$'; };
  if (!first(name[0])) return false;
  for (char c : name) {
    if (!first(c) && !g_ascii_isdigit(c)) return false;
  }
  return true;
}

// One queued function per pass of an idle source, so that the engine's own events
// interleave with a long queue and a terminate stops the drain right behind it.
gboolean runQueued(gpointer data) {
  auto& queue = **static_cast<std::shared_ptr<UiJobQueue>*>(data);
  std::function<void()> job = queue.take();
  if (!job) return G_SOURCE_REMOVE;
  job();
  return G_SOURCE_CONTINUE;
}

// The queue is shared with its idle source, so a source that fires after the view is gone
// finds a closed queue instead of freed memory.
std::shared_ptr<UiJobQueue> newIdleQueue() {
  auto self = std::make_shared<std::weak_ptr<UiJobQueue>>();
  auto queue = std::make_shared<UiJobQueue>([self] {
    g_idle_add_full(G_PRIORITY_DEFAULT, &runQueued, new std::shared_ptr<UiJobQueue>(self->lock()),
                    [](gpointer data) { delete static_cast<std::shared_ptr<UiJobQueue>*>(data); });
    return true;
  });
  *self = queue;
  return queue;
}

struct Binding {
  std::string name;
  std::function<void()> fn;
};

// What a test waits for; owned by the engine call's user data until its callback.
using Done = std::function<void(Result<std::string>)>;

class GtkWebView final : public WebView {
 public:
  GtkWebView() : queue_(newIdleQueue()) {}
  ~GtkWebView() override { destroy(); }

  bool open(const WebViewOptions& options);

  void fixSize(int width, int height) override;
  Status bind(const std::string& name, std::function<void()> fn) override;
  void loadPage(std::string_view html) override;
  void evaluate(const std::string& script) override;
  void dispatch(std::function<void()> fn) override { queue_->push(std::move(fn)); }
  void run() override;
  void terminate() override;
  void present() override;
  void destroy() override;
  void evaluateForTest(const std::string& script,
                       std::function<void(Result<std::string>)> done) override;
  void snapshotForTest(std::function<void(Result<std::string>)> done) override;

 private:
  bool waitForEngine();

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onActive(GObject*, GParamSpec*, gpointer self);
  static void onRealize(GtkWidget* widget, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer binding);

  std::shared_ptr<UiJobQueue> queue_;
  GMainLoop* loop_ = nullptr;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::list<Binding> bindings_;  // stable addresses: the signal handlers point into it
  bool fixedSize_ = false;
  bool closedByUser_ = false;  // a close before the loop runs must still end it at once
};

bool GtkWebView::open(const WebViewOptions& options) {
  std::string cacheDir = joinPath(options.dataDir, "Cache");
  GObjectPtr<WebKitWebsiteDataManager> data(
      webkit_website_data_manager_new("base-data-directory", options.dataDir.c_str(),
                                      "base-cache-directory", cacheDir.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  content_.reset(webkit_user_content_manager_new());

  // The view is created floating; the window's container takes that reference.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
  g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);

  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  loop_ = g_main_loop_new(nullptr, FALSE);
  return waitForEngine();
}

// WebKit starts its web process lazily and reports a failed start only through a signal;
// a first script that comes back proves the engine runs before anyone relies on it.
bool GtkWebView::waitForEngine() {
  enum class Outcome { waiting, ready, failed };
  struct Probe {
    Outcome outcome = Outcome::waiting;
  };
  auto probe = std::make_shared<Probe>();

  gulong crashed = g_signal_connect_data(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<Probe*>(data)->outcome = Outcome::failed;
      }),
      probe.get(), nullptr, GConnectFlags{});
  webkit_web_view_evaluate_javascript(
      view_, "0", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* held = static_cast<std::shared_ptr<Probe>*>(data);
        GError* raw = nullptr;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        GErrorPtr error(raw);
        if ((*held)->outcome == Outcome::waiting) {
          (*held)->outcome = error ? Outcome::failed : Outcome::ready;
        }
        delete held;
      },
      new std::shared_ptr<Probe>(probe));

  bool timedOut = false;
  guint timer = g_timeout_add(
      engineStartTimeoutMs,
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  while (probe->outcome == Outcome::waiting && !timedOut) {
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!timedOut) g_source_remove(timer);
  g_signal_handler_disconnect(view_, crashed);
  return probe->outcome == Outcome::ready;
}

void GtkWebView::fixSize(int width, int height) {
  if (window_ == nullptr) return;
  fixedSize_ = true;
  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  if (gtk_widget_get_realized(window_)) onRealize(window_, this);
}

Status GtkWebView::bind(const std::string& name, std::function<void()> fn) {
  if (view_ == nullptr) return fail(makeError(errc::unsupported, "bind " + name + ": no view"));
  if (!isIdentifier(name)) {
    return fail(makeError(errc::invalid_argument, "bind " + name + ": not a script name"));
  }
  for (const Binding& b : bindings_) {
    if (b.name == name) {
      return fail(makeError(errc::invalid_argument, "bind " + name + ": already bound"));
    }
  }
  Binding& binding = bindings_.emplace_back(Binding{name, std::move(fn)});
  std::string signal = "script-message-received::" + name;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(onScriptMessage), &binding);
  if (!webkit_user_content_manager_register_script_message_handler(content_.get(), name.c_str())) {
    g_signal_handlers_disconnect_by_data(content_.get(), &binding);
    bindings_.pop_back();
    return fail(makeError(errc::unsupported, "bind " + name + ": the engine refused the name"));
  }
  // The name is an identifier, so it goes into the script as it is.
  std::string source = "window." + name + " = function () { window.webkit.messageHandlers." + name +
                       ".postMessage(null); };";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  return {};
}

void GtkWebView::loadPage(std::string_view html) {
  if (view_ == nullptr) return;
  std::string text(html);
  webkit_web_view_load_html(view_, text.c_str(), nullptr);
}

void GtkWebView::evaluate(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::run() {
  if (window_ == nullptr || closedByUser_) return;
  queue_->start();
  g_main_loop_run(loop_);
  queue_->stop();
}

void GtkWebView::terminate() {
  queue_->stop();
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void GtkWebView::present() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

void GtkWebView::destroy() {
  queue_->close();
  // The engine may still hold the content manager for a while; no page call may reach a
  // binding after this.
  if (content_) {
    g_signal_handlers_disconnect_matched(content_.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&onScriptMessage), nullptr);
  }
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    // Lets the X server see the window go before the caller moves on.
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) {
      g_main_context_iteration(nullptr, FALSE);
    }
  }
  bindings_.clear();
  content_.reset();
  context_.reset();
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
}

void GtkWebView::evaluateForTest(const std::string& script,
                                 std::function<void(Result<std::string>)> done) {
  if (view_ == nullptr) {
    done(fail(makeError(errc::unsupported, "evaluate: no view")));
    return;
  }
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> owned(static_cast<Done*>(data));
        GError* raw = nullptr;
        GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        GErrorPtr error(raw);
        if (error || !value) {
          (*owned)(fail(webkitError(error.get(), "evaluate")));
          return;
        }
        GCharPtr text(jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get())
                                                       : jsc_value_to_json(value.get(), 0));
        (*owned)(std::string(text ? text.get() : "undefined"));
      },
      new Done(std::move(done)));
}

void GtkWebView::snapshotForTest(std::function<void(Result<std::string>)> done) {
  if (view_ == nullptr) {
    done(fail(makeError(errc::unsupported, "snapshot: no view")));
    return;
  }
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> owned(static_cast<Done*>(data));
        GError* raw = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
        GErrorPtr error(raw);
        if (error || surface == nullptr) {
          (*owned)(fail(webkitError(error.get(), "snapshot")));
          return;
        }
        std::string png;
        cairo_status_t status = cairo_surface_write_to_png_stream(
            surface,
            +[](void* closure, const unsigned char* bytes, unsigned int length) {
              static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes),
                                                         length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
          (*owned)(fail(makeError(errc::unsupported, "snapshot: no PNG")));
          return;
        }
        (*owned)(std::move(png));
      },
      new Done(std::move(done)));
}

gboolean GtkWebView::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // The window stays until destroy; the title bar's close button only ends the loop.
  auto* me = static_cast<GtkWebView*>(self);
  me->closedByUser_ = true;
  me->terminate();
  return TRUE;
}

void GtkWebView::onActive(GObject* window, GParamSpec*, gpointer self) {
  auto* me = static_cast<GtkWebView*>(self);
  if (gtk_window_is_active(GTK_WINDOW(window)) && me->view_ != nullptr) {
    gtk_widget_grab_focus(GTK_WIDGET(me->view_));
  }
}

void GtkWebView::onRealize(GtkWidget* widget, gpointer self) {
  if (!static_cast<GtkWebView*>(self)->fixedSize_) return;
  // A hint for window managers that draw their own frame: no resize handles, no maximise.
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (gdkWindow != nullptr) {
    gdk_window_set_functions(
        gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
  }
}

gboolean GtkWebView::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                   WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// The window only ever shows the page it was given: a file dropped on it or a stray link
// would replace the page and strand the user without buttons.
gboolean GtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr && std::string_view(uri) == "about:blank") return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkWebView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*,
                                 gpointer binding) {
  static_cast<Binding*>(binding)->fn();
}

}  // namespace

std::unique_ptr<WebView> createWebView(const WebViewOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto view = std::make_unique<GtkWebView>();
  if (!view->open(options)) return nullptr;
  return view;
}

}  // namespace morvane::os
