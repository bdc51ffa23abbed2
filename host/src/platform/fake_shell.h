#pragma once
// Test double of the platform layer: records every call, keeps window state in
// memory and lets tests drive menu activations, window events and page calls.
// A main-thread-only call from any thread but the one that created the shell
// fails the running test.

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "autostart/autostart.h"
#include "platform/shell.h"

namespace nomlark::platform {

struct FakeWindow {
  WindowOptions options;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  PhysicalPos position;
  PhysicalSize inner;
  PhysicalSize outer;
  std::optional<Monitor> monitor;
};

struct EmittedEvent {
  std::string event;
  Json payload;
  std::optional<std::string> label;
};

class FakeShell final : public WindowShell {
 public:
  // Every call is appended as "op label" (or "op") to calls().
  std::vector<std::string> calls() const;
  void clear_calls();

  // Makes every later call of `op` ("show", "create_window", ...) fail with `text`.
  void fail(const std::string& op, const std::string& text = "fake failure");

  // Window state.
  std::optional<FakeWindow> window(const std::string& label) const;
  void set_window(const std::string& label, FakeWindow w);
  std::optional<Monitor> default_monitor;  // given to new windows
  int frame_height = 0;                    // outer - inner height of new windows

  // Menus, tray, events.
  std::optional<Menu> app_menu() const;
  std::optional<Menu> tray_menu(const std::string& id) const;
  std::optional<std::string> tray_tooltip(const std::string& id) const;
  // Trays are shown when created; a test takes the desktop's tray away.
  void set_tray_visible(const std::string& id, bool visible);
  std::vector<EmittedEvent> emitted() const;
  std::optional<int> exit_code() const;
  bool restarted() const;

  // Drivers.
  void activate_menu(const std::string& id);
  bool send_window_event(const WindowEvent& event);  // true when cancelled
  void call_page(PageCall call, Reply reply);
  // The mark a check item's menu shows as it opens, as the shells ask it.
  std::optional<bool> menu_check(const std::string& id);
  // Runs work queued with post() until none is left; returns how many ran.
  int run_posted();

  // WindowShell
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
  Status emit(const std::string& event, const Json& payload,
              const std::optional<std::string>& label) override;
  void on_menu(std::function<void(const std::string&)> handler) override;
  void on_window_event(std::function<bool(const WindowEvent&)> handler) override;
  void on_page_call(std::function<void(PageCall, Reply)> handler) override;
  void on_menu_check(std::function<std::optional<bool>(const std::string&)> handler) override;
  int run(std::function<Status()> ready) override;
  bool post(std::function<void()> work) override;
  Status exit(int code) override;
  void restart() override;

 private:
  struct Tray {
    Menu menu;
    std::optional<std::string> tooltip;
    bool visible = true;
  };

  // Fails the running test when a main-thread-only call comes from elsewhere.
  void expect_main_thread(const char* op) const;
  // Checks the thread, records the call and answers the configured failure, if any.
  Status record(const std::string& op, const std::string& label = {});
  FakeWindow* find(const std::string& label);
  template <class F>
  auto with_window(const char* op, const std::string& label, F&& f) -> decltype(f(std::declval<FakeWindow&>()));

  const std::thread::id main_thread_ = std::this_thread::get_id();
  mutable std::recursive_mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, FakeWindow> windows_;
  std::optional<Menu> app_menu_;
  std::map<std::string, Tray> trays_;
  std::vector<EmittedEvent> emitted_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> exit_code_;
  bool restarted_ = false;
  std::function<void(const std::string&)> menu_handler_;
  std::function<bool(const WindowEvent&)> window_handler_;
  std::function<void(PageCall, Reply)> page_handler_;
  std::function<std::optional<bool>(const std::string&)> menu_check_handler_;
};

// Autostart double: the system's answer in memory, or a failure.
class FakeAutostart final : public autostart::Autostart {
 public:
  bool on = false;
  std::optional<std::string> error;  // both calls fail with this text
  int writes = 0;
  Result<bool> enabled() override {
    if (error) return Err{*error};
    return on;
  }
  Status set_enabled(bool value) override {
    if (error) return Err{*error};
    ++writes;
    on = value;
    return {};
  }
};

// OS services double: a fixed data folder, recorded URLs and installer starts.
class FakeOs final : public OsServices {
 public:
  std::optional<std::filesystem::path> data_dir;
  std::filesystem::path temp;
  std::optional<std::filesystem::path> exe;
  std::optional<std::string> open_error;  // open_url fails with this text
  std::vector<std::string> opened;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> installers;

  std::optional<std::filesystem::path> roaming_data_dir() override { return data_dir; }
  std::filesystem::path temp_dir() override { return temp; }
  Status open_url(const std::string& url) override;
  std::optional<std::filesystem::path> current_exe() override { return exe; }
  Status start_installer(const std::filesystem::path& path,
                         const std::vector<std::string>& args) override;
};

}  // namespace nomlark::platform
