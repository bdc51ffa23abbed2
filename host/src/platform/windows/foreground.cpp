#include "platform/windows/foreground.h"

namespace nomlark::platform {

void bring_to_front(HWND hwnd) {
  HWND front = GetForegroundWindow();
  if (front == hwnd) return;
  const DWORD mine = GetCurrentThreadId();
  const DWORD theirs = front ? GetWindowThreadProcessId(front, nullptr) : 0;
  const bool joined = theirs != 0 && theirs != mine && AttachThreadInput(mine, theirs, TRUE);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  SetActiveWindow(hwnd);
  if (joined) AttachThreadInput(mine, theirs, FALSE);
}

}  // namespace nomlark::platform
