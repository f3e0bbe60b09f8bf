/*
 * Draws the status page with GDI for text and Canvas for shapes, both working on the same DIB
 * sections. setDpi prepares the fonts and a background that holds the glows, the moon and the
 * brand name. render copies that background into the back buffer, lays the texts out from the
 * bottom edge upwards and paints the bar on top. renderBar repeats the bar alone for animation
 * frames, at the place the last render gave it, so a new look or DPI needs a render first. Buttons
 * are measured and painted separately, over pixels taken from the back buffer.
 */
#include "launcher/ui/windows/page_painter.hpp"

#include <algorithm>
#include <cmath>

#include "base/narrow.hpp"
#include "launcher/ui/windows/canvas.hpp"
#include "os/windows/wide.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// The page's palette.
constexpr Rgba bg = rgb(0x0c0d12);
constexpr Rgba panel = rgb(0x14161e);
constexpr Rgba line = rgb(0x2a2e3b);
// GDI draws the text and takes a COLORREF, with red in the low byte; the shapes go through Canvas
// and take an Rgba. Hence the two kinds of colour in one palette.
constexpr COLORREF textColour = RGB(0xe8, 0xe6, 0xe0);
constexpr COLORREF mutedColour = RGB(0xa3, 0xa8, 0xb6);
constexpr COLORREF badColour = RGB(0xe2, 0x78, 0x6c);
constexpr COLORREF primaryText = RGB(0x1c, 0x16, 0x08);
constexpr Rgba gold = rgb(0xe8be68);
constexpr Rgba goldLight = rgb(0xf4d084);
constexpr Rgba fillStart = rgb(0xb88a3a);
constexpr Rgba focusRing = rgb(0xe8e6e0, 0.75f);

// The page's sizes, in CSS pixels.
constexpr float padTop = 28, padSide = 32, padBottom = 24;
constexpr float moonSize = 34, brandGap = 14;
constexpr float nameSize = 26, nameSpacing = 8, titleSize = 21, bodySize = 15, versionSize = 13;
constexpr float lineFactor = 1.45f;
constexpr float brandHeight = nameSize * lineFactor;  // the tallest item of the brand row
constexpr float detailGap = 4, detailMinHeight = 22;
constexpr float barGap = 18, barHeight = 8, barRadius = 6;
constexpr float actionsGap = 20, buttonGap = 10, buttonPadX = 18, buttonPadY = 9;
constexpr float buttonRadius = 8;
// One text line, the padding above and below, and 2 for the top and bottom border: 21.75 + 18 + 2
// = 41.75, which rounds to 42 pixels at 96 DPI.
constexpr float buttonHeight = bodySize * lineFactor + 2 * buttonPadY + 2;
constexpr auto fillTransition = 150ms;
constexpr auto stripePass = 1200ms;
// A share of the bar's inner width, not a length in pixels.
constexpr float stripeWidth = 0.3f;

// CSS ease-in-out, cubic-bezier(0.42, 0, 0.58, 1): the progress of the curve at `x`.
float easeInOut(float x) {
  // One coordinate of a cubic Bezier that runs from 0 to 1, with `p1` and `p2` as that coordinate
  // of its two control points.
  auto bezier = [](float t, float p1, float p2) {
    const float u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  // The curve gives x and y in terms of t, so the t that belongs to `x` is searched for by
  // halving. This works because the curve's x rises steadily with t; 30 halvings go past what a
  // float can tell apart.
  float lo = 0, hi = 1, t = x;
  for (int i = 0; i < 30; ++i) {
    t = (lo + hi) / 2;
    if (bezier(t, 0.42f, 0.58f) < x) {
      lo = t;
    } else {
      hi = t;
    }
  }
  // The y coordinates of the control points are 0 and 1. For x = 0.5 the search ends at t = 0.5,
  // and the result is 0.375 + 0.125 = 0.5.
  return bezier(t, 0.0f, 1.0f);
}

// The colour of a gradient with `stops` (position, colour) at `t`.
Rgba gradientAt(std::initializer_list<std::pair<float, Rgba>> stops, float t) {
  // Needs at least one stop, with positions in ascending order. Before the first stop and after
  // the last the end colours hold.
  const auto* previous = stops.begin();
  if (t <= previous->first) return previous->second;
  for (const auto* stop = stops.begin() + 1; stop != stops.end(); ++stop) {
    if (t <= stop->first) {
      // Two stops at one position never divide by zero here: a `t` beyond the first is beyond the
      // second as well, so that pair is passed over and gives a hard edge.
      return mix(previous->second, stop->second,
                 (t - previous->first) / (stop->first - previous->first));
    }
    previous = stop;
  }
  return previous->second;
}

// The system's UI font, the page's second choice after "Segoe UI".
std::wstring systemUiFace() {
  NONCLIENTMETRICSW metrics{};
  // Windows reads the structure's size from this field, so it has to be set before the call.
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    return metrics.lfMessageFont.lfFaceName;
  }
  return L"Tahoma";
}

HFONT makeFont(const std::wstring& face, int height, int weight) {
  // A negative height asks for the character height without internal leading, which is what a CSS
  // font size means; a positive one would give smaller letters.
  return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, VARIABLE_PITCH | FF_SWISS,
                     face.c_str());
}

// Whether the system has a font of that family, rather than a stand-in for it.
bool hasFace(const std::wstring& face) {
  // CreateFontW succeeds for an unknown family too, since GDI picks a substitute. So the font is
  // selected into a memory DC and GDI is asked which face it really chose; the names are compared
  // without regard to case.
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = makeFont(face, 15, FW_NORMAL);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t got[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, got);
  // A font must not be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return _wcsicmp(got, face.c_str()) == 0;
}

}  // namespace

PagePainter::PagePainter(int cssWidth, int cssHeight, int dpi)
    : cssWidth_(cssWidth), cssHeight_(cssHeight), dpi_(0) {
  // `dpi_` starts at 0, a value setDpi never keeps, so this call cannot take the early return and
  // builds the fonts and both buffers.
  setDpi(dpi);
}

PagePainter::~PagePainter() { freeFonts(); }

// Sizes are rounded one by one, halves away from zero, so a sum of rounded parts can differ by a
// pixel from the rounded sum. Code that must agree on a position has to round the same parts.
int PagePainter::round(float css) const { return static_cast<int>(std::lround(px(css))); }

SIZE PagePainter::clientSize() const {
  return SIZE{round(static_cast<float>(cssWidth_)), round(static_cast<float>(cssHeight_))};
}

void PagePainter::makeFonts() {
  const std::wstring face = hasFace(L"Segoe UI") ? std::wstring(L"Segoe UI") : systemUiFace();
  fonts_.name = makeFont(face, round(nameSize), FW_SEMIBOLD);
  fonts_.title = makeFont(face, round(titleSize), FW_SEMIBOLD);
  fonts_.body = makeFont(face, round(bodySize), FW_NORMAL);
  fonts_.button = makeFont(face, round(bodySize), FW_SEMIBOLD);
  fonts_.version = makeFont(face, round(versionSize), FW_NORMAL);
}

void PagePainter::freeFonts() {
  for (HFONT font : {fonts_.name, fonts_.title, fonts_.body, fonts_.button, fonts_.version}) {
    if (font != nullptr) DeleteObject(font);
  }
  // Clears the handles so that a later call, such as the destructor's, does not delete them twice.
  fonts_ = Fonts{};
}

void PagePainter::setDpi(int dpi) {
  if (dpi <= 0) dpi = 96;
  // The same DPI is a no-op only while there is a valid buffer; otherwise the call tries to create
  // everything again.
  if (dpi == dpi_ && buffer_.valid()) return;
  // Set before the rest, since makeFonts, clientSize and paintBackground all scale by `dpi_`. The
  // back buffer has no page in it until the next render.
  dpi_ = dpi;
  freeFonts();
  makeFonts();
  const SIZE size = clientSize();
  buffer_ = os::Dib(size.cx, size.cy);
  background_ = os::Dib(size.cx, size.cy);
  paintBackground();
}

void PagePainter::setLook(const State& look, Clock::time_point now) {
  // Everything about the old look is read before `moved_` and `look_` change, as shownFraction
  // works from both.
  const bool wasWaiting = barWaiting(look_);
  const bool waiting = barWaiting(look);
  // After the waiting stripe there is no fill to continue, so the start equals the new target and
  // the bar jumps there. Otherwise it starts from what is visible now: if a move from 0.2 to 0.6
  // is half done when 0.8 arrives, the next move begins at 0.4 without a jump.
  fromFraction_ = wasWaiting ? std::clamp(std::isnan(look.Progress) ? 0.0 : look.Progress, 0.0, 1.0)
                             : shownFraction(now);
  moved_ = now;
  // Set on entering the waiting state only, so a further waiting look, with a new detail text for
  // instance, does not restart the stripe.
  if (waiting && !wasWaiting) waitingSince_ = now;
  look_ = look;
}

double PagePainter::shownFraction(Clock::time_point now) const {
  const double target = std::isnan(look_.Progress) ? 0.0 : std::clamp(look_.Progress, 0.0, 1.0);
  const auto since = now - moved_;
  // A `now` before the start of the move also gives the target, so the fraction never runs
  // backwards past `fromFraction_`.
  if (since >= fillTransition || since < Clock::duration::zero()) return target;
  const double part = std::chrono::duration<double>(since) / fillTransition;
  return fromFraction_ + (target - fromFraction_) * part;
}

bool PagePainter::animating(Clock::time_point now) const {
  if (!barShown(look_)) return false;
  return barWaiting(look_) || now - moved_ < fillTransition;
}

void PagePainter::paintBackground() {
  if (!background_.valid()) return;
  Canvas canvas(background_.pixels(), background_.width(), background_.height());
  // Packs the channels as 0x00RRGGBB, here 0x000c0d12. Rounding matters: a channel that comes back
  // from its float form a hair below 12 would be cut to 11.
  const uint32_t base = (static_cast<uint32_t>(std::lround(bg.r * 255)) << 16) |
                        (static_cast<uint32_t>(std::lround(bg.g * 255)) << 8) |
                        static_cast<uint32_t>(std::lround(bg.b * 255));
  std::fill(background_.pixels(),
            background_.pixels() +
                narrow<size_t>(background_.width()) * narrow<size_t>(background_.height()),
            base);
  // Two soft glows: a cool one from the bottom left corner, a warm one near the top right
  // on top of it. Each fades out linearly at 70% of its ellipse.
  struct Glow {
    // Centre and radii in CSS pixels; the coverage function below divides the device coordinates
    // by `scale` to match.
    float cx, cy, rx, ry;
    Rgba colour;
  };
  const float w = static_cast<float>(cssWidth_), h = static_cast<float>(cssHeight_);
  const Glow glows[] = {
      {0, h, 0.6f * w, 0.7f * h, Rgba{98 / 255.f, 120 / 255.f, 200 / 255.f, 0.14f}},
      {0.82f * w, 0.08f * h, 0.7f * w, 0.6f * h, rgb(0xe8be68, 0.16f)}};
  const float scale = px(1);
  for (const Glow& glow : glows) {
    canvas.fill(
        Box{0, 0, static_cast<float>(background_.width()),
            static_cast<float>(background_.height())},
        [&](float, float) { return glow.colour; },
        [&](float x, float y) {
          const float t =
              std::hypot((x / scale - glow.cx) / glow.rx, (y / scale - glow.cy) / glow.ry);
          // `t` is 0 at the centre and 1 on the ellipse. At t = 0.35 the coverage is 0.5, so the
          // warm glow's alpha of 0.16 counts as 0.08 there.
          return t >= 0.7f ? 0.0f : 1.0f - t / 0.7f;
        });
  }
  const float rowTop = px(padTop);
  // Centres the moon in the brand row: (37.7 - 34) / 2 puts it 1.85 CSS pixels below the row's
  // top.
  paintMoon(px(padSide), rowTop + px((brandHeight - moonSize) / 2));

  const int nameLeft = round(padSide + moonSize + brandGap);
  drawText(background_.dc(), os::toWide(statusBrand), fonts_.name, textColour,
           RECT{nameLeft, round(padTop), background_.width(), round(padTop + brandHeight)},
           DT_SINGLELINE | DT_VCENTER, round(nameSpacing));
}

void PagePainter::paintMoon(float left, float top) {
  GdiFlush();  // GDI may still be writing these pixels
  Canvas canvas(background_.pixels(), background_.width(), background_.height());
  const float d = px(moonSize);
  const Box disc{left, top, left + d, top + d};
  // The colour: a radial gradient from a light spot at 35% 35% to the farthest corner.
  const float gx = left + 0.35f * d, gy = top + 0.35f * d, reach = std::hypot(0.65f * d, 0.65f * d);
  // The bite: a circle at 70% 40%, clear up to about a third of the way to the farthest
  // corner.
  const float bx = left + 0.7f * d, by = top + 0.4f * d;
  // The farthest corner from the bite's centre is the bottom left one, 0.7 d across and 0.6 d
  // down. The radius comes to about 0.3 d, or 10.2 pixels for a moon of 34.
  const float bite = 0.325f * std::hypot(0.7f * d, 0.6f * d);
  canvas.fill(
      disc,
      [&](float x, float y) {
        return gradientAt({{0.0f, rgb(0xfff4d6)}, {0.45f, gold}, {0.8f, rgb(0x6b4f22)}},
                          std::hypot(x - gx, y - gy) / reach);
      },
      [&](float x, float y) {
        // The half pixel centres a one-pixel soft edge on the circle: a pixel centre exactly on it
        // gets 0.5, one half a pixel further in gets 0.
        const float outsideBite = std::clamp(std::hypot(x - bx, y - by) - bite + 0.5f, 0.0f, 1.0f);
        return roundBoxCoverage(disc, d / 2, x, y) * outsideBite;
      });
}

void PagePainter::drawText(HDC dc, const std::wstring& text, HFONT font, COLORREF colour, RECT box,
                           UINT format, int letterSpacing) {
  // The font and the letter spacing are put back, but the text colour and background mode stay
  // changed on `dc`. DT_NOPREFIX keeps an ampersand in a text from turning into an underline.
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  const int oldSpacing = SetTextCharacterExtra(dc, letterSpacing);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format | DT_NOPREFIX);
  SetTextCharacterExtra(dc, oldSpacing);
  SelectObject(dc, old);
}

int PagePainter::wrappedHeight(const std::wstring& text, HFONT font, float lineHeight) {
  if (text.empty()) return 0;
  HDC dc = buffer_.dc();
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // The width must equal the one render draws with, or the lines would break elsewhere than
  // measured. DT_CALCRECT draws nothing and only extends the box downwards.
  RECT box{0, 0, buffer_.width() - 2 * round(padSide), 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  // The measured height divided by the font's own line height gives the number of lines, which are
  // then counted at the page's line height. Two detail lines at 96 DPI reserve 2 × 22 = 44 pixels.
  const int lines = std::max(1, static_cast<int>(std::lround(static_cast<double>(box.bottom) /
                                                             std::max(1L, metrics.tmHeight))));
  return lines * round(lineHeight);
}

void PagePainter::render(Clock::time_point now) {
  if (!buffer_.valid() || !background_.valid()) return;
  // Wipes the previous texts and bar, so nothing from the last look shows through.
  BitBlt(buffer_.dc(), 0, 0, buffer_.width(), buffer_.height(), background_.dc(), 0, 0, SRCCOPY);
  const int left = round(padSide);
  const int right = buffer_.width() - round(padSide);

  // Cleared first, so that without a version text its place stays an empty box.
  textPlaces_ = TextPlaces{};
  if (const std::wstring version = os::toWide(versionLine(look_)); !version.empty()) {
    drawText(buffer_.dc(), version, fonts_.version, mutedColour,
             RECT{left, round(padTop), right, round(padTop + brandHeight)},
             DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    HGDIOBJ old = SelectObject(buffer_.dc(), fonts_.version);
    SIZE extent{};
    GetTextExtentPoint32W(buffer_.dc(), version.c_str(), static_cast<int>(version.size()), &extent);
    SelectObject(buffer_.dc(), old);
    // The text was drawn right-aligned in the full row; its recorded place is narrowed to the
    // measured width and never starts left of the page's margin.
    textPlaces_.version = RECT{std::max(left, right - static_cast<int>(extent.cx)), round(padTop),
                               right, round(padTop + brandHeight)};
  }

  // The status block sits on the bottom edge and grows upwards: actions, bar, detail, title.
  const int actionsTop = buffer_.height() - round(padBottom) - round(buttonHeight);
  // Stored even while the bar is hidden; barRect, and through it renderBar, relies on it.
  barTop_ = actionsTop - round(actionsGap) - round(barHeight);
  const std::wstring title = os::toWide(look_.Title);
  const std::wstring detail = os::toWide(look_.Detail);
  const int detailBottom =
      barShown(look_) ? barTop_ - round(barGap) : actionsTop - round(actionsGap);
  // With the minimum, an empty detail takes the same 22 pixels as a single line at 96 DPI, so the
  // headline does not shift when the detail comes or goes.
  const int detailHeight =
      std::max(round(detailMinHeight), wrappedHeight(detail, fonts_.body, bodySize * lineFactor));
  const int titleBottom = detailBottom - detailHeight - round(detailGap);
  const int titleHeight = wrappedHeight(title, fonts_.title, titleSize * lineFactor);

  const int detailLine = round(bodySize * lineFactor);
  textPlaces_.detail = RECT{left, detailBottom - detailHeight, right, detailBottom};
  textPlaces_.title = RECT{left, titleBottom - titleHeight, right, titleBottom};
  drawText(buffer_.dc(), detail, fonts_.body, mutedColour,
           RECT{left, detailBottom - detailHeight, right, detailBottom},
           detail.find(L'\n') == std::wstring::npos && detailHeight <= detailLine
               ? DT_SINGLELINE | DT_VCENTER
               : DT_WORDBREAK);
  // DT_VCENTER works only together with DT_SINGLELINE, so a wrapped headline is drawn from the top
  // of its box instead.
  drawText(
      buffer_.dc(), title, fonts_.title, look_.Error ? badColour : textColour,
      RECT{left, titleBottom - titleHeight, right, titleBottom},
      titleHeight <= round(titleSize * lineFactor) ? DT_SINGLELINE | DT_VCENTER : DT_WORDBREAK);
  if (barShown(look_)) paintBar(now);
}

RECT PagePainter::barRect() const {
  return RECT{round(padSide), barTop_, buffer_.width() - round(padSide),
              barTop_ + round(barHeight)};
}

RECT PagePainter::renderBar(Clock::time_point now) {
  if (!barShown(look_) || !buffer_.valid()) return RECT{};
  const RECT bar = barRect();
  // The bar's soft edges are blended over what is already there. Without fresh background,
  // repeated frames would build up at the corners.
  BitBlt(buffer_.dc(), bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top,
         background_.dc(), bar.left, bar.top, SRCCOPY);
  paintBar(now);
  return bar;
}

void PagePainter::paintBar(Clock::time_point now) {
  GdiFlush();  // GDI may still be writing these pixels
  Canvas canvas(buffer_.pixels(), buffer_.width(), buffer_.height());
  const RECT bar = barRect();
  const Box track{static_cast<float>(bar.left), static_cast<float>(bar.top),
                  static_cast<float>(bar.right), static_cast<float>(bar.bottom)};
  canvas.borderedBox(track, px(barRadius), px(1), line, panel);
  // The track clips the fill to its inside, whose corners are the border's inner curve.
  const Box inside = track.inset(px(1));
  const float insideRadius = px(barRadius - 1);

  Box fill = inside;
  if (barWaiting(look_)) {
    const auto since = now - waitingSince_;
    // The position follows from the time alone, so late or dropped frames make the stripe jump but
    // never slow it.
    const float pass =
        static_cast<float>(std::chrono::duration<double>(since % stripePass) / stripePass);
    // Runs from -0.3 to 1 of the inner width: the stripe comes in from beyond the left end and
    // leaves past the right. Halfway through a pass it is at -0.3 + 1.3 × 0.5 = 0.35 and covers
    // 35% to 65%.
    const float offset = (-stripeWidth + (1 + stripeWidth) * easeInOut(pass)) * inside.width();
    fill.left = inside.left + offset;
    fill.right = fill.left + stripeWidth * inside.width();
  } else {
    fill.right = inside.left + static_cast<float>(shownFraction(now)) * inside.width();
  }
  // Also keeps the gradient below from dividing by a width of zero.
  if (fill.width() <= 0) return;
  // The painted area is cut to the track, while the gradient uses the uncut `fill`, so the stripe
  // keeps its colours as it slides in and out. Multiplying both coverages rounds the fill's own
  // ends and clips it to the track's corners.
  canvas.fill(
      Box{std::max(fill.left, inside.left), fill.top, std::min(fill.right, inside.right),
          fill.bottom},
      [&](float x, float) { return mix(fillStart, gold, (x - fill.left) / fill.width()); },
      [&](float x, float y) {
        return roundBoxCoverage(fill, px(barRadius), x, y) *
               roundBoxCoverage(inside, insideRadius, x, y);
      });
}

std::vector<std::pair<StatusButton, RECT>> PagePainter::buttonPlaces() const {
  std::vector<std::pair<StatusButton, RECT>> places;
  // The same roundings as for `actionsTop` in render, so that the buttons stay on the row left
  // free for them.
  const int top = buffer_.height() - round(padBottom) - round(buttonHeight);
  const int height = round(buttonHeight);
  int left = round(padSide);
  HDC dc = buffer_.dc();
  HGDIOBJ old = SelectObject(dc, fonts_.button);
  for (const StatusButtonText& button : statusButtons) {
    // A hidden button takes no room; those after it move left.
    if (!buttonShown(button.which, look_)) continue;
    const std::wstring text = os::toWide(button.label);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    // Label, padding and both borders: a label 60 pixels wide gives 60 + 36 + 2 = 98 at 96 DPI.
    // Placed at 32, it puts the next button at 32 + 98 + 10 = 140.
    const int width = extent.cx + 2 * round(buttonPadX) + 2 * round(1);
    places.emplace_back(button.which, RECT{left, top, left + width, top + height});
    left += width + round(buttonGap);
  }
  SelectObject(dc, old);
  return places;
}

void PagePainter::paintButton(HDC target, const RECT& place, StatusButton which,
                              const os::ButtonLook& state) const {
  const std::wstring text = os::toWide(textOf(which).label);
  const bool primary = which == StatusButton::retry;
  const bool hot = state.hot;
  const int width = place.right - place.left;
  const int height = place.bottom - place.top;
  os::Dib canvasBitmap(width, height);
  if (!canvasBitmap.valid()) return;
  // Takes the page from under the button, so its rounded corners blend into the glows. `place`
  // locates it in the back buffer, which render must have filled; `target` has its own origin.
  BitBlt(canvasBitmap.dc(), 0, 0, width, height, buffer_.dc(), place.left, place.top, SRCCOPY);
  // The copy has to be finished before Canvas reads and writes the pixels directly.
  GdiFlush();
  Canvas canvas(canvasBitmap.pixels(), width, height);
  const Box box{0, 0, static_cast<float>(width), static_cast<float>(height)};
  Rgba face = primary ? (hot ? goldLight : gold) : panel;
  if (state.pressed) face = mix(face, rgb(0x000000), 0.12f);
  // Groups as (primary || hot) ? gold : line.
  const Rgba edge = primary || hot ? gold : line;
  canvas.borderedBox(box, px(buttonRadius), px(1), edge, face);
  if (state.focused) {
    // Keyboard focus: a ring just inside the border, in the text's colour.
    const Box ring = box.inset(px(3));
    // The button's radius less the inset, so that the ring's corners run parallel to the border's.
    const float ringRadius = std::max(0.0f, px(buttonRadius - 3));
    // Whole device pixels, at least one, to keep the ring crisp: 1.5 becomes 2 at 96 DPI and 3 at
    // 192.
    const float thickness = std::max(1.0f, std::round(px(1.5f)));
    canvas.fill(
        ring, [&](float, float) { return primary ? rgb(0x1c1608, 0.7f) : focusRing; },
        [&](float x, float y) {
          // The ring is the outer shape minus the same shape moved inwards by its thickness.
          return roundBoxCoverage(ring, ringRadius, x, y) *
                 (1 - roundBoxCoverage(ring.inset(thickness), ringRadius - thickness, x, y));
        });
  }
  HGDIOBJ old = SelectObject(canvasBitmap.dc(), fonts_.button);
  SetTextColor(canvasBitmap.dc(), primary ? primaryText : textColour);
  SetBkMode(canvasBitmap.dc(), TRANSPARENT);
  RECT textBox{0, 0, width, height};
  DrawTextW(canvasBitmap.dc(), text.c_str(), static_cast<int>(text.size()), &textBox,
            DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
  SelectObject(canvasBitmap.dc(), old);
  // The finished button reaches the target in a single copy, so no half-drawn state is seen.
  BitBlt(target, 0, 0, width, height, canvasBitmap.dc(), 0, 0, SRCCOPY);
}

}  // namespace morvane
