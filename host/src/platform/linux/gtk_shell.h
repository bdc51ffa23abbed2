/*
 * Declares GtkShell, the Linux implementation of the WindowShell interface, and the options it is
 * built from. Windows are addressed by string label and trays by string id. The application
 * registers its callbacks for menus, window events, page calls and menu check state through the
 * on_ methods. All state sits behind a pointer to Impl, so this header needs neither GTK nor
 * WebKitGTK.
 */
#pragma once
// The Linux window shell: GTK 3 windows with WebKitGTK web views, GTK menus, a
// tray (a StatusNotifierItem or an XEmbed icon) and the GLib main loop.

#include <atomic>
#include <map>
#include <memory>
#include <span>

#include "platform/shell.h"

namespace nomlark::platform {

struct GtkShellOptions {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::filesystem::path data_dir;   // web view storage
  std::filesystem::path cache_dir;
  // A span does not own its bytes, so the caller must keep the icon data alive for as long as the
  // shell may read it.
  std::span<const unsigned char> icon_png;
  bool trace = false;  // log every window, menu and tray change (test builds)
};

class GtkShell final : public WindowShell {
 public:
  // The options are taken by value, so the shell can keep its own copy.
  explicit GtkShell(GtkShellOptions options);
  // Declared here but defined elsewhere, because destroying a std::unique_ptr<Impl> needs the
  // complete Impl type, which this header lacks.
  ~GtkShell() override;
  // Copying is refused, since the shell owns its Impl alone through impl_.
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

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

  // Impl is public, so other code can name the type, but its definition stays out of this header.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nomlark::platform
