/*
 * Wraps 32-bit pixels in a WIC bitmap, runs it through the PNG encoder into a stream held in
 * global memory, and copies the finished bytes into a string. The first step that fails ends the
 * work and is named in the returned error. COM references are held in scoped wrappers, so early
 * returns release them too.
 */
#include "os/windows/png.hpp"

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

// One reference to a COM object, released on every way out.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (object_ != nullptr) object_->Release();
  }
  // For calls that return a new reference through a pointer; use it on an empty ComRef, since a
  // pointer already held would be overwritten without a Release.
  T** put() { return &object_; }
  T* operator->() const { return object_; }
  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

Error codecError(HRESULT result, std::string_view step) {
  return makeError(errc::unsupported,
                   "png: " + std::string(step) + ": " + windowsMessage(static_cast<DWORD>(result)));
}

}  // namespace

Result<std::string> encodePng(const uint32_t* pixels, int width, int height) {
  ComRef<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.put()));
  if (FAILED(hr)) return fail(codecError(hr, "no imaging factory"));
  // Rows are packed without padding: 100 pixels wide gives 400 bytes a row. In memory 0x00RRGGBB
  // lies as BB GG RR 00, which is the 32bppBGR layout.
  const UINT stride = static_cast<UINT>(width) * 4;
  ComRef<IWICBitmap> bitmap;
  hr = factory->CreateBitmapFromMemory(
      static_cast<UINT>(width), static_cast<UINT>(height), GUID_WICPixelFormat32bppBGR, stride,
      stride * static_cast<UINT>(height), reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels)),
      bitmap.put());
  if (FAILED(hr)) return fail(codecError(hr, "bitmap"));

  ComRef<IStream> stream;
  // TRUE ties the memory block to the stream, which frees it on its last release.
  hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return fail(codecError(hr, "stream"));
  ComRef<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  ComRef<IWICBitmapFrameEncode> frame;
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.put(), nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
  // 24 bits leave out the unused fourth byte. SetPixelFormat may write another format back, hence
  // a variable.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  if (SUCCEEDED(hr)) hr = frame->WriteSource(bitmap.get(), nullptr);
  // The frame must be committed before the encoder, whose Commit completes the file.
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (FAILED(hr)) return fail(codecError(hr, "encode"));

  HGLOBAL memory = nullptr;
  hr = GetHGlobalFromStream(stream.get(), &memory);
  if (FAILED(hr)) return fail(codecError(hr, "read back"));
  // The size comes from the stream because the memory block can be larger than what was written.
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr) return fail(codecError(E_OUTOFMEMORY, "read back"));
  // Copied while the block is locked and the stream still owns it.
  std::string png(static_cast<const char*>(bytes), static_cast<size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return png;
}

}  // namespace morvane::os
