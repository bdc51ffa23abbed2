#pragma once
// The Windows window shell: Win32 windows, each holding one web view from a
// WebViewFactory, menu bars and popup menus with accelerators, the
// notification-area icon, and the thread's message loop.

#include <memory>

#include "platform/shell.h"
#include "platform/windows/web_bridge.h"
#include "platform/windows/web_view.h"

namespace nomlark::platform {

struct Win32ShellOptions {
  std::string product_name;
  std::string version;
  std::unique_ptr<WebViewFactory> web_views;
  WebBridge bridge;
  bool trace = false;  // log every window, menu and tray change (test builds)
};

class Win32Shell final : public WindowShell {
 public:
  explicit Win32Shell(Win32ShellOptions options);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  Status create_window(const WindowOptions& options) override;
  bool has_window(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status minimize(const std::string& label) override;
  Status restore(const std::string& label) override;
  Status close(const std::string& label) override;
  Status set_inner_size(const std::string& label, PhysicalSize size) override;
  Status set_outer_position(const std::string& label, PhysicalPos pos) override;
  Result<PhysicalSize> inner_size(const std::string& label) override;
  Result<PhysicalSize> outer_size(const std::string& label) override;
  Result<PhysicalPos> outer_position(const std::string& label) override;
  Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
  Status start_dragging(const std::string& label) override;
  Status set_app_menu(const Menu& menu) override;
  Status create_tray(const std::string& id, const Menu& menu) override;
  bool has_tray(const std::string& id) override;
  bool tray_visible(const std::string& id) override;
  Status set_tray_menu(const std::string& id, const Menu& menu) override;
  Status set_tray_tooltip(const std::string& id, const std::string& text) override;
  Status emit(const std::string& event, const Json& payload, const std::optional<std::string>& label) override;
  void on_menu(std::function<void(const std::string&)> handler) override;
  void on_window_event(std::function<bool(const WindowEvent&)> handler) override;
  void on_page_call(std::function<void(PageCall, Reply)> handler) override;
  void on_menu_check(std::function<std::optional<bool>(const std::string&)> handler) override;
  int run(std::function<Status()> ready) override;
  bool post(std::function<void()> work) override;
  Status exit(int code) override;
  void restart() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nomlark::platform
