#pragma once
// A window shell without windows, standing in on Windows until the Win32
// shell exists: the event loop is real (posted work runs on the main thread
// until exit), windows, menus and the tray are kept as state only, and events
// have no page to reach. It lets the host's non-window behaviour run: port
// choice, the setup step, the app server, the OTA state and the updater.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/shell.h"

namespace nomlark::platform {

class HeadlessShell final : public WindowShell {
 public:
  Status create_window(const WindowOptions& options) override;
  bool has_window(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status minimize(const std::string& label) override;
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
  int run(std::function<Status()> ready) override;
  bool post(std::function<void()> work) override;
  Status exit(int code) override;
  void restart() override;

 private:
  struct Window {
    WindowOptions options;
    PhysicalPos position;
    PhysicalSize size;  // inner and outer alike: there is no frame
  };

  // Ends the loop with `code` once the work in hand is done.
  void stop(int code);
  template <class F>
  auto with_window(const std::string& label, F&& f) -> decltype(f(std::declval<Window&>()));

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> exit_code_;
  bool loop_gone_ = false;
  std::map<std::string, Window> windows_;
  std::map<std::string, Menu> trays_;
  std::function<bool(const WindowEvent&)> window_handler_;
};

}  // namespace nomlark::platform
