// The app icon from the executable's resources, which this test program
// carries as every host executable does: drawn at each size Windows asks
// for, and the big and small icon of the shell's windows.
#include "platform/windows/app_icon.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/win32_shell.h"

namespace nomlark::platform {
namespace {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<RGBQUAD> rows;  // top-down
  BYTE alpha(int x, int y) const { return rows[static_cast<std::size_t>(y * width + x)].rgbReserved; }
};

// The icon's colour bitmap as 32-bit pixels.
Pixels pixels_of(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return {};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  Pixels p{bitmap.bmWidth, bitmap.bmHeight, std::vector<RGBQUAD>(static_cast<std::size_t>(bitmap.bmWidth * bitmap.bmHeight))};
  BITMAPINFO format{};
  format.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = p.width, .biHeight = -p.height, .biPlanes = 1,
                      .biBitCount = 32, .biCompression = BI_RGB};
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(p.height), p.rows.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return p;
}

TEST(AppIcon, EverySizeWindowsDrawsComesFromItsOwnEntry) {
  for (const int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
    const IconHandle icon = app_icon(GetModuleHandleW(nullptr), size);
    ASSERT_TRUE(icon) << size;
    const Pixels p = pixels_of(icon.get());
    ASSERT_EQ(p.width, size);
    ASSERT_EQ(p.height, size);
    // The picture's transparent corners and opaque middle survived the
    // conversion to a bitmap entry.
    EXPECT_EQ(p.alpha(0, 0), 0) << size;
    EXPECT_EQ(p.alpha(size - 1, size - 1), 0) << size;
    EXPECT_EQ(p.alpha(size / 2, size / 2), 255) << size;
  }
}

TEST(AppIcon, IsTheBigAndSmallIconOfTheShellsWindows) {
  Win32Shell shell(Win32ShellOptions{.product_name = "Nomlark"});
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"NomlarkWindow", &window_class));
  EXPECT_EQ(pixels_of(window_class.hIcon).width, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(pixels_of(window_class.hIconSm).width, GetSystemMetrics(SM_CXSMICON));
}

}  // namespace
}  // namespace nomlark::platform
