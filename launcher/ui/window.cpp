#include "launcher/ui/window.hpp"

#include <utility>

#include "launcher/ui/status_page.hpp"
#include "launcher/ui/status_texts.hpp"
#include "os/os.hpp"

namespace morvane {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 380;

// A page call must return to the page at once, whatever the host function does. When no
// task can be made the press is lost; the page stays and can be pressed again.
std::function<void()> onTaskOfItsOwn(window& owner, std::function<void()> fn) {
  return [&owner, fn = std::move(fn)] {
    if (fn) (void)owner.startTask(fn);
  };
}

}  // namespace

window::window(std::unique_ptr<os::WebView> webView) : view(std::move(webView)) {}

void window::Run(const DoneSignal& done) {
  if (!view) {
    done.wait();
    return;
  }
  view->run();
  view->destroy();
}

void window::Set(const State& next) {
  {
    std::lock_guard lock(mu);
    state = next;
  }
  push();
}

void window::push() {
  if (!view) return;
  std::string script;
  {
    std::lock_guard lock(mu);
    script = pushScript(state);
  }
  os::WebView* target = view.get();
  view->dispatch([target, script = std::move(script)] { target->evaluate(script); });
}

void window::Close() {
  if (!view) return;
  os::WebView* target = view.get();
  view->dispatch([target] { target->terminate(); });
}

void window::Present() {
  if (!view) return;
  os::WebView* target = view.get();
  view->dispatch([target] { target->present(); });
}

std::unique_ptr<window> newWindow(const std::string& root, std::function<void()> retry,
                                  std::function<void()> openSite) {
  os::WebViewOptions options;
  options.dataDir = os::joinPath(root, "WebView");
  options.title = kStatusBrand;
  options.width = kWidth;
  options.height = kHeight;
  auto w = std::make_unique<window>(os::createWebView(options));
  if (!w->hasView()) return w;

  os::WebView& view = *w->webView();
  view.fixSize(kWidth, kHeight);
  window* self = w.get();
  // A name the engine refuses only costs the page that button; the window still works.
  (void)view.bind("retry", onTaskOfItsOwn(*self, std::move(retry)));
  (void)view.bind("openSite", onTaskOfItsOwn(*self, std::move(openSite)));
  (void)view.bind("quit", [self] { self->Close(); });
  (void)view.bind("ready", [self] { self->push(); });
  view.loadPage(statusPage());
  return w;
}

}  // namespace morvane
