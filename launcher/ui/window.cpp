#include "launcher/ui/window.hpp"

#include <utility>

#include "os/os.hpp"

namespace morvane {
namespace {

// A button's call must return to the view at once, whatever the host function does. When
// no task can be made the press is lost; the view stays and can be pressed again.
std::function<void()> onTaskOfItsOwn(window& owner, std::function<void()> fn) {
  return [&owner, fn = std::move(fn)] {
    if (fn) (void)owner.startTask(fn);
  };
}

}  // namespace

window::window(std::unique_ptr<StatusView> statusView) : view(std::move(statusView)) {}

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
  State shown;
  {
    std::lock_guard lock(mu);
    shown = state;
  }
  StatusView* target = view.get();
  view->dispatch([target, shown = std::move(shown)] { target->show(shown); });
}

void window::Close() {
  if (!view) return;
  StatusView* target = view.get();
  view->dispatch([target] { target->terminate(); });
}

void window::present() {
  if (!view) return;
  StatusView* target = view.get();
  view->dispatch([target] { target->present(); });
}

std::unique_ptr<window> newWindow(const std::string& root, std::function<void()> retry,
                                  std::function<void()> openSite) {
  auto w = std::make_unique<window>(createStatusView(os::joinPath(root, "WebView")));
  if (!w->hasView()) return w;

  window* self = w.get();
  StatusActions actions;
  actions.retry = onTaskOfItsOwn(*self, std::move(retry));
  actions.openSite = onTaskOfItsOwn(*self, std::move(openSite));
  actions.quit = [self] { self->Close(); };
  actions.ready = [self] { self->push(); };
  w->statusView()->start(std::move(actions));
  return w;
}

}  // namespace morvane
