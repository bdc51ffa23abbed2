#pragma once
// One notification-area icon: added, changed and removed through
// Shell_NotifyIconW, with callbacks in the version 4 form.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace nomlark::platform {

class TrayIcon {
 public:
  // Callbacks arrive at `owner` as `message` with the icon's `id` in the high
  // word of lParam.
  TrayIcon(HWND owner, UINT id, UINT message);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon (again, after the taskbar was recreated); true when shown.
  bool add();
  void remove();
  bool added() const { return added_; }
  void set_icon(HICON icon);
  void set_tooltip(const std::wstring& text);

 private:
  NOTIFYICONDATAW data() const;

  HWND owner_;
  UINT id_;
  UINT message_;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  bool added_ = false;
};

}  // namespace nomlark::platform
