// A 32-bit top-down DIB section selected into a memory device context: pixels the code
// can write directly and GDI can draw text on and copy to the screen. Freed on every way
// out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace morvane::os {

class Dib {
 public:
  Dib() = default;
  // width × height pixels, 0x00RRGGBB; valid() is false when GDI refused.
  Dib(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows top down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dc_ = CreateCompatibleDC(nullptr);
    if (dc_ == nullptr) return;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap_ == nullptr) return;
    old_ = SelectObject(dc_, bitmap_);
    pixels_ = static_cast<uint32_t*>(bits);
    width_ = width;
    height_ = height;
  }
  Dib(Dib&& other) noexcept { *this = std::move(other); }
  Dib& operator=(Dib&& other) noexcept {
    if (this != &other) {
      release();
      std::swap(dc_, other.dc_);
      std::swap(bitmap_, other.bitmap_);
      std::swap(old_, other.old_);
      std::swap(pixels_, other.pixels_);
      std::swap(width_, other.width_);
      std::swap(height_, other.height_);
    }
    return *this;
  }
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
  ~Dib() { release(); }

  bool valid() const { return pixels_ != nullptr; }
  HDC dc() const { return dc_; }
  uint32_t* pixels() const { return pixels_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void release() {
    if (dc_ != nullptr && old_ != nullptr) SelectObject(dc_, old_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (dc_ != nullptr) DeleteDC(dc_);
    dc_ = nullptr;
    bitmap_ = nullptr;
    old_ = nullptr;
    pixels_ = nullptr;
    width_ = height_ = 0;
  }

  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint32_t* pixels_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace morvane::os
