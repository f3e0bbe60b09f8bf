// A small software rasteriser for the native status window: anti-aliased rounded boxes and
// discs with solid or computed colours, blended into a 32-bit top-down BGRX pixel buffer
// (the layout of a DIB section), so the window looks the same on every GDI, Wine's too.
#pragma once

#include <cstdint>
#include <functional>

namespace morvane {

// A colour with straight alpha, each channel 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};

// "#rrggbb" as a colour; `alpha` 0..1.
constexpr Rgba rgb(uint32_t hex, float alpha = 1) {
  return Rgba{static_cast<float>((hex >> 16) & 0xff) / 255.0f,
              static_cast<float>((hex >> 8) & 0xff) / 255.0f,
              static_cast<float>(hex & 0xff) / 255.0f, alpha};
}

// `a` and `b` mixed, t 0 (a) to 1 (b).
Rgba mix(const Rgba& a, const Rgba& b, float t);

// A box in pixels; edges may fall between pixels.
struct Box {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  Box inset(float by) const { return {left + by, top + by, right - by, bottom - by}; }
};

// How much of the pixel centred at (x, y) a rounded box covers, 0..1; the radius is
// clamped to half the shorter side, as a style sheet does.
float roundBoxCoverage(const Box& box, float radius, float x, float y);

class Canvas {
 public:
  // `pixels`: width × height words, rows top down, 0x00RRGGBB.
  Canvas(uint32_t* pixels, int width, int height)
      : pixels_(pixels), width_(width), height_(height) {}

  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t* pixels() const { return pixels_; }

  // Blends `colour` over the pixel at (x, y) with `coverage` (0..1) of its alpha.
  void blend(int x, int y, const Rgba& colour, float coverage);

  // Fills every pixel of the area `box` covers with the colour `paint` gives for the
  // pixel centre, weighted by `coverage` there; both take the centre's coordinates.
  void fill(const Box& area, const std::function<Rgba(float x, float y)>& paint,
            const std::function<float(float x, float y)>& coverage);

  // A rounded box in one colour.
  void roundBox(const Box& box, float radius, const Rgba& colour);
  // A rounded box with a 1-pixel-scaled border: `border` wide in `edge`, then `inside`.
  void borderedBox(const Box& box, float radius, float border, const Rgba& edge,
                   const Rgba& inside);

 private:
  uint32_t* pixels_;
  int width_;
  int height_;
};

}  // namespace morvane
