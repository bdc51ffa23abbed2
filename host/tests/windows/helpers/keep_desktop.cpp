// Keeps Wine's desktop process up for a whole test run. With no program left
// on the desktop, Wine ends that process, and the next test program that
// shows a window starts it again with that program's output handles, which it
// then holds open for a minute or more: ctest waits for them to close.
#include <windows.h>

int main() {
  // A message-only window is enough to make this program one of the desktop's.
  if (!CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
