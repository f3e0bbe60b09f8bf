// The status view on Linux: the status page in the web view. A state reaches the page
// through the page's own API, one setState script line.
#include <utility>

#include "launcher/ui/status_page.hpp"
#include "launcher/ui/status_texts.hpp"
#include "launcher/ui/status_view.hpp"
#include "os/webview.hpp"

namespace morvane {
namespace {

class PageView final : public StatusView {
 public:
  explicit PageView(std::unique_ptr<os::WebView> view) : view_(std::move(view)) {}

  void start(StatusActions actions) override {
    // A name the engine refuses only costs the page that button; the window still works.
    for (const StatusButtonText& button : statusButtons) {
      (void)view_->bind(std::string(button.binding), actions.of(button.which));
    }
    (void)view_->bind("ready", std::move(actions.ready));
    view_->loadPage(statusPage());
  }
  void show(const State& state) override { view_->evaluate(pushScript(state)); }
  void dispatch(std::function<void()> fn) override { view_->dispatch(std::move(fn)); }
  void run() override { view_->run(); }
  void terminate() override { view_->terminate(); }
  void present() override { view_->present(); }
  void destroy() override { view_->destroy(); }
  void evaluateForTest(const std::string& query,
                       std::function<void(Result<std::string>)> done) override {
    view_->evaluateForTest(query, std::move(done));
  }
  void snapshotForTest(std::function<void(Result<std::string>)> done) override {
    view_->snapshotForTest(std::move(done));
  }

 private:
  const std::unique_ptr<os::WebView> view_;
};

}  // namespace

std::unique_ptr<StatusView> createStatusView(const std::string& dataDir) {
  os::WebViewOptions options;
  options.dataDir = dataDir;
  options.title = statusBrand;
  options.width = statusViewWidth;
  options.height = statusViewHeight;
  auto view = os::createWebView(options);
  if (!view) return nullptr;
  view->fixSize(statusViewWidth, statusViewHeight);
  return std::make_unique<PageView>(std::move(view));
}

}  // namespace morvane
