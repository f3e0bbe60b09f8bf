/*
 * Finds this process's launcher window through Win32 and turns PNG snapshots into pixels that
 * tests can compare. The handle from statusWindow is the starting point: buttonOf and textsOf
 * search its direct children, and placeOf measures such a child. decodePng works apart from the
 * window and yields the 0xRRGGBB values closeTo compares. Nothing is kept between calls.
 */
#include "tests/wine/launcher/ui/native_window.hpp"

#include <objbase.h>
#include <wincodec.h>

#include <cstdlib>

namespace morvane::test {
namespace {

template <class T>
struct Released {
  T* object = nullptr;
  ~Released() {
    if (object != nullptr) object->Release();
  }
};

}  // namespace

HWND statusWindow() {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t title[16] = {};
        GetWindowTextW(window, title, 16);
        // Another process on the same display may show a window with this title, so the owner is
        // compared too.
        if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
            std::wstring(title) == L"MORVANE") {
          reinterpret_cast<Search*>(data)->found = window;
          // FALSE ends the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND buttonOf(HWND window, const wchar_t* text) {
  // Hidden buttons are found as well, so callers check visibility themselves.
  return FindWindowExW(window, nullptr, L"BUTTON", text);
}

std::vector<std::wstring> textsOf(HWND window) {
  std::vector<std::wstring> texts;
  for (HWND child = FindWindowExW(window, nullptr, L"STATIC", nullptr); child != nullptr;
       child = FindWindowExW(window, child, L"STATIC", nullptr)) {
    // The length leaves out the terminating NUL but GetWindowTextW needs room for it: "Игра
    // готова" takes a buffer of 12 and is cut back to 11.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
    texts.push_back(text);
  }
  return texts;
}

RECT placeOf(HWND child) {
  RECT box{};
  GetWindowRect(child, &box);
  // The box is converted from screen coordinates as two points, its top left and bottom right
  // corners.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&box), 2);
  return box;
}

std::optional<Picture> decodePng(const std::string& png) {
  // The test body's own thread: any apartment will do for the codecs.
  const bool entered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  std::optional<Picture> picture;
  {
    // The inner block releases these before CoUninitialize runs.
    Released<IWICImagingFactory> factory;
    Released<IWICStream> stream;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&factory.object));
    if (SUCCEEDED(hr)) hr = factory.object->CreateStream(&stream.object);
    if (SUCCEEDED(hr)) {
      // The stream reads the bytes of `png` in place, so they must outlive the decoding.
      hr = stream.object->InitializeFromMemory(
          reinterpret_cast<BYTE*>(const_cast<char*>(png.data())), static_cast<DWORD>(png.size()));
    }
    if (SUCCEEDED(hr)) {
      hr = factory.object->CreateDecoderFromStream(stream.object, nullptr,
                                                   WICDecodeMetadataCacheOnDemand, &decoder.object);
    }
    if (SUCCEEDED(hr)) hr = decoder.object->GetFrame(0, &frame.object);
    if (SUCCEEDED(hr)) hr = factory.object->CreateFormatConverter(&converter.object);
    if (SUCCEEDED(hr)) {
      // Four bytes a pixel, blue first, read as 0xRRGGBB in a little-endian uint32_t.
      hr = converter.object->Initialize(frame.object, GUID_WICPixelFormat32bppBGR,
                                        WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom);
    }
    if (SUCCEEDED(hr)) hr = converter.object->GetSize(&width, &height);
    if (SUCCEEDED(hr)) {
      Picture decoded;
      decoded.width = static_cast<int>(width);
      decoded.height = static_cast<int>(height);
      decoded.pixels.resize(static_cast<size_t>(width) * height);
      hr = converter.object->CopyPixels(nullptr, width * 4, width * height * 4,
                                        reinterpret_cast<BYTE*>(decoded.pixels.data()));
      if (SUCCEEDED(hr)) {
        // The fourth byte carries no colour; clearing it lets equal colours compare equal.
        for (auto& pixel : decoded.pixels) pixel &= 0xffffff;
        picture = std::move(decoded);
      }
    }
  }
  // Only a successful CoInitializeEx may be balanced; it fails if the thread already has another
  // apartment type.
  if (entered) CoUninitialize();
  return picture;
}

bool closeTo(uint32_t pixel, uint32_t rgb, int tolerance) {
  // The bounds are inclusive: for red 0xe2 (226) and tolerance 24, 202 to 250 pass.
  return std::abs(red(pixel) - red(rgb)) <= tolerance &&
         std::abs(green(pixel) - green(rgb)) <= tolerance &&
         std::abs(blue(pixel) - blue(rgb)) <= tolerance;
}

}  // namespace morvane::test
