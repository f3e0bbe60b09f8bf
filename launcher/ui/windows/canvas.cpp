#include "launcher/ui/windows/canvas.hpp"

#include <algorithm>
#include <cmath>

namespace morvane {
namespace {

uint32_t channel(float value) {
  return static_cast<uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Rgba mix(const Rgba& a, const Rgba& b, float t) {
  return Rgba{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
              a.a + (b.a - a.a) * t};
}

float roundBoxCoverage(const Box& box, float radius, float x, float y) {
  const float halfWidth = box.width() / 2;
  const float halfHeight = box.height() / 2;
  if (halfWidth <= 0 || halfHeight <= 0) return 0;
  const float r = std::clamp(radius, 0.0f, std::min(halfWidth, halfHeight));
  // Signed distance from the pixel centre to the rounded outline, negative inside.
  const float qx = std::fabs(x - (box.left + halfWidth)) - (halfWidth - r);
  const float qy = std::fabs(y - (box.top + halfHeight)) - (halfHeight - r);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  const float distance = outside + std::min(std::max(qx, qy), 0.0f) - r;
  return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

void Canvas::blend(int x, int y, const Rgba& colour, float coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  const float alpha = colour.a * coverage;
  if (alpha <= 0) return;
  uint32_t& pixel =
      pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
  const float r = static_cast<float>((pixel >> 16) & 0xff) / 255.0f;
  const float g = static_cast<float>((pixel >> 8) & 0xff) / 255.0f;
  const float b = static_cast<float>(pixel & 0xff) / 255.0f;
  pixel = (channel(r + (colour.r - r) * alpha) << 16) | (channel(g + (colour.g - g) * alpha) << 8) |
          channel(b + (colour.b - b) * alpha);
}

void Canvas::fill(const Box& area, const std::function<Rgba(float x, float y)>& paint,
                  const std::function<float(float x, float y)>& coverage) {
  const int x0 = std::max(0, static_cast<int>(std::floor(area.left)));
  const int y0 = std::max(0, static_cast<int>(std::floor(area.top)));
  const int x1 = std::min(width_, static_cast<int>(std::ceil(area.right)));
  const int y1 = std::min(height_, static_cast<int>(std::ceil(area.bottom)));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const float cx = static_cast<float>(x) + 0.5f;
      const float cy = static_cast<float>(y) + 0.5f;
      const float covered = coverage(cx, cy);
      if (covered > 0) blend(x, y, paint(cx, cy), covered);
    }
  }
}

void Canvas::roundBox(const Box& box, float radius, const Rgba& colour) {
  fill(
      box, [&](float, float) { return colour; },
      [&](float x, float y) { return roundBoxCoverage(box, radius, x, y); });
}

void Canvas::borderedBox(const Box& box, float radius, float border, const Rgba& edge,
                         const Rgba& inside) {
  roundBox(box, radius, edge);
  roundBox(box.inset(border), std::max(0.0f, radius - border), inside);
}

}  // namespace morvane
