#pragma once
// Per-monitor DPI: logical pixels (96 per inch) to a window's physical pixels,
// through the DPI calls of Windows 10 where the system has them and the older
// system-wide ones where it does not.

#include <windows.h>

namespace nomlark::platform {

inline constexpr unsigned kBaseDpi = 96;

// `logical` pixels at `dpi`, rounded to the nearest physical pixel.
int logical_to_physical(double logical, unsigned dpi);
double scale_factor(unsigned dpi);

// Makes the process per-monitor DPI aware (v2, else v1, else system aware);
// quietly does nothing on systems with none of these.
void enable_per_monitor_dpi();

unsigned dpi_of_window(HWND window);
unsigned dpi_of_monitor(HMONITOR monitor);

// The outer rectangle of a window whose client area is `client`, at `dpi`.
RECT outer_rect_for_client(RECT client, DWORD style, DWORD ex_style, bool menu, unsigned dpi);

}  // namespace nomlark::platform
