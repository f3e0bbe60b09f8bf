// The status page drawn natively: the same layout, palette, fonts (as near as the system
// has them), crescent mark, progress bar and buttons as the HTML page, at any DPI.
//
// Everything is drawn into a back buffer first (a DIB section the size of the client
// area) and only then copied to the screen, so nothing is ever seen half drawn. The
// painter belongs to the UI thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "launcher/ui/state.hpp"
#include "launcher/ui/status_texts.hpp"
#include "os/windows/dib.hpp"
#include "os/windows/native_window.hpp"

namespace morvane {

using Clock = std::chrono::steady_clock;

class PagePainter {
 public:
  // Sizes are CSS pixels; `dpi` scales them (96: one to one).
  PagePainter(int cssWidth, int cssHeight, int dpi);
  PagePainter(const PagePainter&) = delete;
  PagePainter& operator=(const PagePainter&) = delete;
  ~PagePainter();

  // Rebuilds fonts and buffers for another DPI.
  void setDpi(int dpi);
  int dpi() const { return dpi_; }
  // The client area in device pixels.
  SIZE clientSize() const;

  // Takes a new state to show; a change of the filled fraction moves over 0.15 s from
  // `now`. Until the first, the page shows loadingState().
  void setLook(const State& look, Clock::time_point now);
  const State& look() const { return look_; }

  // Draws the whole page (without the buttons, which are windows of their own) into the
  // back buffer.
  void render(Clock::time_point now);
  // Draws only the progress bar again; the area it changed, empty when it is hidden.
  RECT renderBar(Clock::time_point now);
  // Whether the bar moves by itself at `now` (the waiting stripe, a fill in transition).
  bool animating(Clock::time_point now) const;

  // The back buffer, to be copied to the window's device context.
  HDC backBuffer() const { return buffer_.dc(); }

  // Where render drew the headline, the detail and the version, in client coordinates;
  // empty boxes for empty texts. The window lays its text controls over them.
  struct TextPlaces {
    RECT title{}, detail{}, version{};
  };
  const TextPlaces& textPlaces() const { return textPlaces_; }

  // Where each visible button goes, in client coordinates.
  std::vector<std::pair<StatusButton, RECT>> buttonPlaces() const;
  // Draws a button over the page's background into `target`, whose origin is the
  // button's top left corner.
  void paintButton(HDC target, const RECT& place, StatusButton which,
                   const os::ButtonLook& state) const;

 private:
  struct Fonts {
    HFONT name = nullptr, title = nullptr, body = nullptr, button = nullptr, version = nullptr;
  };
  void makeFonts();
  void freeFonts();

  float px(float css) const { return css * static_cast<float>(dpi_) / 96.0f; }
  int round(float css) const;
  // The bar's outer box in device pixels, from the current layout.
  RECT barRect() const;
  void paintBackground();
  void paintMoon(float x, float y);
  void paintBar(Clock::time_point now);
  // Draws `text` on `dc` with `font` and `colour` in `box`; DrawTextW `format`.
  static void drawText(HDC dc, const std::wstring& text, HFONT font, COLORREF colour, RECT box,
                       UINT format, int letterSpacing = 0);
  // Height of `text` wrapped at the content width, in lines of `lineHeight` CSS pixels.
  int wrappedHeight(const std::wstring& text, HFONT font, float lineHeight);
  double shownFraction(Clock::time_point now) const;

  int cssWidth_;
  int cssHeight_;
  int dpi_;
  Fonts fonts_;
  os::Dib buffer_;      // what the screen shows
  os::Dib background_;  // the page without texts and bar, made once per size
  State look_ = loadingState();
  // The fill's width moves from `fromFraction_` to the look's over 0.15 s from `moved_`.
  double fromFraction_ = 0;
  Clock::time_point moved_{};
  Clock::time_point waitingSince_{};
  int barTop_ = 0;  // device pixels; set by render
  TextPlaces textPlaces_;
};

}  // namespace morvane
