#include "platform/windows/png_icon.h"

#include <wincodec.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nomlark::platform {
namespace {

template <class T>
struct ComRelease {
  void operator()(T* p) const { p->Release(); }
};
template <class T>
using Com = std::unique_ptr<T, ComRelease<T>>;

struct BitmapDeleter {
  void operator()(HBITMAP b) const { DeleteObject(b); }
};
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

Err failed(const char* step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
  return Err{std::string("icon: ") + step + " failed (" + code + ")"};
}

}  // namespace

Result<IconHandle> icon_from_png(std::span<const unsigned char> png, int size) {
  IWICImagingFactory* raw_factory = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw_factory));
  if (FAILED(hr)) return failed("WIC", hr);
  Com<IWICImagingFactory> factory(raw_factory);

  IWICStream* raw_stream = nullptr;
  if (FAILED(hr = factory->CreateStream(&raw_stream))) return failed("stream", hr);
  Com<IWICStream> stream(raw_stream);
  if (FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))))
    return failed("stream", hr);

  IWICBitmapDecoder* raw_decoder = nullptr;
  if (FAILED(hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &raw_decoder)))
    return failed("decoding", hr);
  Com<IWICBitmapDecoder> decoder(raw_decoder);
  IWICBitmapFrameDecode* raw_frame = nullptr;
  if (FAILED(hr = decoder->GetFrame(0, &raw_frame))) return failed("decoding", hr);
  Com<IWICBitmapFrameDecode> frame(raw_frame);

  IWICBitmapScaler* raw_scaler = nullptr;
  if (FAILED(hr = factory->CreateBitmapScaler(&raw_scaler))) return failed("scaling", hr);
  Com<IWICBitmapScaler> scaler(raw_scaler);
  const UINT side = static_cast<UINT>(size);
  if (FAILED(hr = scaler->Initialize(frame.get(), side, side, WICBitmapInterpolationModeFant))) return failed("scaling", hr);

  IWICFormatConverter* raw_converter = nullptr;
  if (FAILED(hr = factory->CreateFormatConverter(&raw_converter))) return failed("conversion", hr);
  Com<IWICFormatConverter> converter(raw_converter);
  if (FAILED(hr = converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                        0.0, WICBitmapPaletteTypeCustom)))
    return failed("conversion", hr);

  // A top-down 32-bit DIB: CreateIconIndirect takes its alpha channel.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  BitmapHandle color(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!color || !bits) return Err{"icon: no bitmap"};
  const UINT stride = side * 4;
  if (FAILED(hr = converter->CopyPixels(nullptr, stride, stride * side, static_cast<BYTE*>(bits))))
    return failed("copying", hr);
  GdiFlush();

  std::vector<std::uint8_t> mask_bits(((side + 15) / 16) * 2 * side, 0);
  BitmapHandle mask(CreateBitmap(size, size, 1, 1, mask_bits.data()));
  if (!mask) return Err{"icon: no mask"};

  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  HICON icon = CreateIconIndirect(&info);
  if (!icon) return Err{"icon: the icon could not be made"};
  return IconHandle(icon);
}

}  // namespace nomlark::platform
