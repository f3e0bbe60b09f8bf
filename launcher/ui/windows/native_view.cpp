// The status view on Windows: a native window that draws the status page itself. No
// browser engine is hosted (WebView2 can be neither built nor run here); the window keeps
// the page's contract instead: it shows the load-time look, calls ready once shown, shows
// each State it is handed and calls retry, openSite and quit from its three buttons.

#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "launcher/ui/status_texts.hpp"
#include "launcher/ui/status_view.hpp"
#include "launcher/ui/windows/page_painter.hpp"
#include "os/windows/native_window.hpp"
#include "os/windows/wide.hpp"

namespace morvane {
namespace {

// The window's control ids: a button's is its place in statusButtons plus this.
constexpr int firstButtonId = 101;
enum TextId : int { titleText = 201, detailText, versionText };

int idOf(StatusButton which) {
  for (size_t i = 0; i < statusButtons.size(); ++i) {
    if (statusButtons[i].which == which) return firstButtonId + static_cast<int>(i);
  }
  return 0;
}

// The state's fields the page shows, as JSON, for tests that compare what the window shows
// with what was set.
std::string describe(const State& state) {
  nlohmann::ordered_json out;
  out["title"] = state.Title;
  out["detail"] = state.Detail;
  out["progress"] = std::isnan(state.Progress) ? nlohmann::ordered_json()
                                               : nlohmann::ordered_json(state.Progress);
  out["version"] = state.Version;
  out["error"] = state.Error;
  out["canRetry"] = state.CanRetry;
  return out.dump();
}

class NativeView final : public StatusView, public os::NativeWindowClient {
 public:
  NativeView() = default;
  bool open();

  void start(StatusActions actions) override;
  void show(const State& state) override;
  void dispatch(std::function<void()> fn) override { window_->dispatch(std::move(fn)); }
  void run() override { window_->run(); }
  void terminate() override { window_->terminate(); }
  void present() override { window_->present(); }
  void destroy() override { window_->destroy(); }
  void evaluateForTest(const std::string& query,
                       std::function<void(Result<std::string>)> done) override;
  void snapshotForTest(std::function<void(Result<std::string>)> done) override {
    done(window_->snapshot());
  }

  HDC backBuffer() const override { return painter_->backBuffer(); }
  void drawButton(int id, HDC target, const RECT& place, const os::ButtonLook& look) override;
  void pressed(int id) override;
  void dpiChanged(int dpi) override;
  bool frame() override;

 private:
  // Puts the buttons and the text controls where the painter drew the page.
  void placeControls();

  const Clock::time_point opened_ = Clock::now();
  StatusActions actions_;
  std::unique_ptr<PagePainter> painter_;
  // Last: it calls this object back until it is gone.
  std::unique_ptr<os::NativeWindow> window_;
};

bool NativeView::open() {
  window_ = os::NativeWindow::create(os::toWide(statusBrand),
                                     SIZE{statusViewWidth, statusViewHeight}, *this);
  if (window_ == nullptr) return false;
  painter_ = std::make_unique<PagePainter>(statusViewWidth, statusViewHeight, window_->dpi());
  for (const StatusButtonText& button : statusButtons) {
    if (!window_->addButton(idOf(button.which), os::toWide(button.label))) return false;
  }
  // In this order: a screen reader reads the headline, the detail, then the version.
  for (int id : {titleText, detailText, versionText}) {
    if (!window_->addText(id)) return false;
  }
  window_->setCancelButton(idOf(StatusButton::close));
  window_->setClientSize(painter_->clientSize());
  window_->centre();
  show(loadingState());
  window_->show();
  return true;
}

void NativeView::start(StatusActions actions) {
  actions_ = std::move(actions);
  // Like the loaded page, the window starts on the load-time look and asks for the state.
  show(loadingState());
  window_->dispatch([this] {
    if (actions_.ready) actions_.ready();
  });
}

void NativeView::show(const State& state) {
  const bool retryAppears = buttonShown(StatusButton::retry, state) &&
                            !buttonShown(StatusButton::retry, painter_->look());
  const auto now = Clock::now();
  painter_->setLook(state, now);
  painter_->render(now);
  placeControls();
  window_->redraw();
  if (painter_->animating(now)) window_->animate();
  // A player who sees the failure presses Enter to try again.
  if (retryAppears) {
    window_->focus(idOf(StatusButton::retry));
  } else {
    window_->keepFocusVisible();
  }
}

void NativeView::placeControls() {
  const auto places = painter_->buttonPlaces();
  for (const StatusButtonText& button : statusButtons) {
    RECT box{};
    bool shown = false;
    for (const auto& [which, place] : places) {
      if (which != button.which) continue;
      box = place;
      shown = true;
    }
    window_->place(idOf(button.which), box, shown);
  }
  const auto& texts = painter_->textPlaces();
  const State& state = painter_->look();
  window_->setText(titleText, os::toWide(state.Title));
  window_->place(titleText, texts.title, true);
  window_->setText(detailText, os::toWide(state.Detail));
  window_->place(detailText, texts.detail, true);
  window_->setText(versionText, os::toWide(versionLine(state)));
  window_->place(versionText, texts.version, true);
}

void NativeView::drawButton(int id, HDC target, const RECT& place, const os::ButtonLook& look) {
  for (const StatusButtonText& button : statusButtons) {
    if (idOf(button.which) == id) painter_->paintButton(target, place, button.which, look);
  }
}

void NativeView::pressed(int id) {
  for (const StatusButtonText& button : statusButtons) {
    if (idOf(button.which) != id) continue;
    if (const std::function<void()>& action = actions_.of(button.which)) action();
  }
}

void NativeView::dpiChanged(int dpi) {
  painter_->setDpi(dpi);
  painter_->render(Clock::now());
  placeControls();
}

bool NativeView::frame() {
  const auto now = Clock::now();
  // The last frame too: the fill at its place.
  window_->redraw(painter_->renderBar(now));
  return painter_->animating(now);
}

void NativeView::evaluateForTest(const std::string& query,
                                 std::function<void(Result<std::string>)> done) {
  // No script engine: the window answers what tests ask of a page drawn natively.
  if (query == "shownState") {
    done(describe(painter_->look()));
    return;
  }
  if (query == "firstPaintMs") {
    const auto painted = window_->firstPaint();
    if (!painted) {
      done(fail(makeError(errc::unsupported, "evaluate: not painted yet")));
      return;
    }
    done(std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(*painted - opened_).count()));
    return;
  }
  done(fail(makeError(errc::unsupported, "evaluate: the native window runs no script: " + query)));
}

}  // namespace

std::unique_ptr<StatusView> createStatusView(const std::string&) {
  auto view = std::make_unique<NativeView>();
  if (!view->open()) return nullptr;
  return view;
}

}  // namespace morvane
