// Compares a picture of the window with a reference picture of the same look, within a
// tolerance that forgives a glyph's edge drawn a shade apart but not a look that broke:
// a missing bar, a wrong colour, a text that moved or vanished. Linux decodes pictures
// with gdk-pixbuf, Windows with its imaging component (tests/wine/launcher/ui/native_window.cpp).
#pragma once

#ifndef _WIN32
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/narrow.hpp"
#include "os/os.hpp"

namespace morvane::test {

// A decoded picture, 0x00RRGGBB, rows top down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const {
    return pixels[narrow<size_t>(y) * narrow<size_t>(width) + narrow<size_t>(x)];
  }
};

// The PNG's pixels; nothing when it does not decode.
#ifdef _WIN32
std::optional<Picture> decodePng(const std::string& png);
#else
inline std::optional<Picture> decodePng(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<Picture> picture;
  if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_n_channels(pixbuf) >= 3) {
    picture = Picture{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < picture->height; ++y) {
      for (int x = 0; x < picture->width; ++x) {
        const guchar* p =
            bytes + narrow<size_t>(y) * narrow<size_t>(stride) + narrow<size_t>(x * channels);
        picture->pixels.push_back((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
      }
    }
  }
  g_object_unref(loader);
  return picture;
}
#endif

// Rows a comparison passes over: [first, end).
struct Rows {
  int first = 0;
  int end = 0;
};

// How many pixels differ from the reference by more than `tolerance` in some channel,
// outside the rows `skipped`; every pixel when the sizes differ.
inline int differingPixels(const Picture& got, const Picture& want, int tolerance,
                           Rows skipped = {}) {
  if (got.width != want.width || got.height != want.height) {
    return std::max(got.width * got.height, want.width * want.height);
  }
  int differing = 0;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    const int row = static_cast<int>(i / static_cast<size_t>(got.width));
    if (row >= skipped.first && row < skipped.end) continue;
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((got.pixels[i] >> shift) & 0xff);
      const int b = static_cast<int>((want.pixels[i] >> shift) & 0xff);
      if (std::abs(a - b) > tolerance) {
        ++differing;
        break;
      }
    }
  }
  return differing;
}

// Expects `png` to look like the reference tests/launcher/ui/looks/`name`: at most one pixel in
// 200 off by more than a fifth of a channel. With MORVANE_UPDATE_LOOKS=1 in the
// environment the picture becomes the reference instead (look at it before committing).
// The rows `skipped` (a part that moves by itself) are not compared.
inline void expectLooksLike(const std::string& png, const std::string& name, Rows skipped = {}) {
  const std::string reference =
      std::string(MORVANE_SOURCE_DIR) + "/tests/launcher/ui/looks/" + name;
  if (os::getEnv("MORVANE_UPDATE_LOOKS") == "1") {
    ASSERT_TRUE(os::writeFile(reference, png, 0644));
    return;
  }
  auto wanted = os::readFile(reference);
  ASSERT_TRUE(wanted) << "no reference picture " << reference
                      << "; run once with MORVANE_UPDATE_LOOKS=1 and look at what it saved";
  auto got = decodePng(png);
  auto want = decodePng(*wanted);
  ASSERT_TRUE(got) << "the window's picture does not decode";
  ASSERT_TRUE(want) << reference << " does not decode";
  const int differing = differingPixels(*got, *want, 51, skipped);
  EXPECT_LE(differing, want->width * want->height / 200)
      << name << ": " << differing << " pixels differ from the reference";
}

}  // namespace morvane::test
