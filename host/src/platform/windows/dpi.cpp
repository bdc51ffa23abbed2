#include "platform/windows/dpi.h"

#include <cmath>

namespace nomlark::platform {
namespace {

// Looked up at run time: older systems (and some Wine versions) lack them.
template <class F>
F user32_function(const char* name) {
  static HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

unsigned system_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : kBaseDpi;
}

}  // namespace

int logical_to_physical(double logical, unsigned dpi) {
  return static_cast<int>(std::lround(logical * dpi / kBaseDpi));
}

double scale_factor(unsigned dpi) { return static_cast<double>(dpi) / kBaseDpi; }

void enable_per_monitor_dpi() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)))) return;
  }
  using SetAware = BOOL(WINAPI*)();
  if (auto set_aware = user32_function<SetAware>("SetProcessDPIAware")) set_aware();
}

unsigned dpi_of_window(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  if (auto get_dpi = user32_function<GetDpi>("GetDpiForWindow")) {
    if (const UINT dpi = get_dpi(window)) return dpi;
  }
  return system_dpi();
}

unsigned dpi_of_monitor(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static HMODULE shcore = LoadLibraryW(L"shcore.dll");
  if (auto get_dpi = shcore ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                            : nullptr) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x) return x;
  }
  return system_dpi();
}

RECT outer_rect_for_client(RECT client, DWORD style, DWORD ex_style, bool menu, unsigned dpi) {
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  if (auto adjust = user32_function<Adjust>("AdjustWindowRectExForDpi")) {
    if (adjust(&client, style, menu, ex_style, dpi)) return client;
  }
  AdjustWindowRectEx(&client, style, menu, ex_style);
  return client;
}

}  // namespace nomlark::platform
