#include "platform/windows/tray_icon.h"

#include <algorithm>

namespace nomlark::platform {

TrayIcon::TrayIcon(HWND owner, UINT id, UINT message) : owner_(owner), id_(id), message_(message) {}

TrayIcon::~TrayIcon() { remove(); }

NOTIFYICONDATAW TrayIcon::data() const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = owner_;
  d.uID = id_;
  d.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
  d.uCallbackMessage = message_;
  d.hIcon = icon_;
  const std::size_t n = std::min(tooltip_.size(), std::size(d.szTip) - 1);
  std::copy_n(tooltip_.data(), n, d.szTip);
  return d;
}

bool TrayIcon::add() {
  NOTIFYICONDATAW d = data();
  if (!Shell_NotifyIconW(NIM_ADD, &d)) {
    // Still there from before a taskbar restart that did not remove it.
    added_ = Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
    return added_;
  }
  d.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &d);
  added_ = true;
  return true;
}

void TrayIcon::remove() {
  if (!added_) return;
  NOTIFYICONDATAW d = data();
  Shell_NotifyIconW(NIM_DELETE, &d);
  added_ = false;
}

void TrayIcon::set_icon(HICON icon) {
  icon_ = icon;
  if (!added_) return;
  NOTIFYICONDATAW d = data();
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void TrayIcon::set_tooltip(const std::wstring& text) {
  tooltip_ = text;
  if (!added_) return;
  NOTIFYICONDATAW d = data();
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

}  // namespace nomlark::platform
