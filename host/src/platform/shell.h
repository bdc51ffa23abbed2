#pragma once
// The platform layer: everything the host needs of windows, web views, menus,
// the tray, the event loop and the operating system. Modules above this layer
// never call a toolkit directly.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/menu.h"

namespace nomlark::platform {

using Json = nlohmann::json;

struct PhysicalPos {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPos&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  PhysicalPos position;
  PhysicalSize size;  // the whole monitor
  PhysicalPos work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<std::pair<double, double>> min_size;  // logical pixels
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool focused = true;
  bool visible_on_all_workspaces = false;
  bool shadow = true;
  bool app_menu = false;  // show the application menu as this window's menu bar
  // Shown once made; a window made hidden waits for show() (or minimize()).
  bool visible = true;
  std::optional<std::string> user_agent;
  // Run in the top frame only, before the page's own scripts, on every load.
  std::vector<std::string> init_scripts;
  // Windows that name the same group run their pages in one web process where
  // the web engine starts a process per page: small pages then cost little
  // memory, and a page that crashes or hangs takes down its group alone.
  std::string web_process_group;
  // Composite the page with the GPU. Small still pages do without it, and
  // their web process then needs no graphics context, which costs more memory
  // than the page.
  bool gpu_compositing = true;
};

struct Moved {
  PhysicalPos position;
};
struct CloseRequested {};
// The window manager has framed and placed the window for the first time; from
// here on its outer size and position are the real ones. Sent once a window.
struct Placed {};
// A host window stays on the origin of the URL it was created with: its page
// asked to go to `url`, elsewhere, and stayed where it was.
struct NavigationRefused {
  std::string url;
};

// The user activated (clicked) a notification that the window's page showed.
struct NotificationActivated {};

struct WindowEvent {
  std::string label;
  std::variant<Moved, CloseRequested, Placed, NavigationRefused, NotificationActivated> kind;
};

// A page's request through the bridge.
struct PageCall {
  enum class Kind { Command, StartDragging };
  Kind kind = Kind::Command;
  std::string command;  // empty for StartDragging
  Json args = Json::object();
  std::string window_label;
  std::string page_url;  // URL of the calling top-level page
  bool top_frame = true;
};

// Answers a page call: a JSON value, or an error text that rejects the page's
// promise with that string. Callable from any thread, once.
using Reply = std::function<void(Result<Json>)>;

// Thread contract. The event loop runs on the main thread, the thread that
// created the shell and calls run(). Only two calls may come from any thread:
// post() and emit(); both hand their work to the event loop. A page call's
// Reply may be called from any thread as well. Every other call, windows,
// menus, the tray, handlers, exit and restart, is made on the main thread;
// other threads ask for such work with post().
class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Windows.
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  // Brings the window to the front with keyboard focus.
  virtual Status focus(const std::string& label) = 0;
  // Minimizes the window; a hidden one appears minimized.
  virtual Status minimize(const std::string& label) = 0;
  // Brings a minimized window back to its place; nothing for any other.
  virtual Status restore(const std::string& label) = 0;
  virtual Status close(const std::string& label) = 0;  // a normal close request
  virtual Status set_inner_size(const std::string& label, PhysicalSize size) = 0;
  virtual Status set_outer_position(const std::string& label, PhysicalPos pos) = 0;
  virtual Result<PhysicalSize> inner_size(const std::string& label) = 0;
  virtual Result<PhysicalSize> outer_size(const std::string& label) = 0;
  virtual Result<PhysicalPos> outer_position(const std::string& label) = 0;
  virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) = 0;
  virtual Status start_dragging(const std::string& label) = 0;

  // Menus and the tray.
  virtual Status set_app_menu(const Menu& menu) = 0;
  virtual Status create_tray(const std::string& id, const Menu& menu) = 0;
  virtual bool has_tray(const std::string& id) = 0;
  // Whether the desktop shows the tray right now: some desktops have no tray
  // at all, and a tray can come and go with the panel that hosts it.
  virtual bool tray_visible(const std::string& id) = 0;
  virtual Status set_tray_menu(const std::string& id, const Menu& menu) = 0;
  virtual Status set_tray_tooltip(const std::string& id, const std::string& text) = 0;

  // Events to pages: every window, or the one with `label`, and there only
  // to a page of the window's origin. Any thread; off the main thread the
  // event is queued for the event loop, and fails only when the loop is gone.
  virtual Status emit(const std::string& event, const Json& payload,
                      const std::optional<std::string>& label = std::nullopt) = 0;

  // Handlers, installed before run().
  virtual void on_menu(std::function<void(const std::string& id)> handler) = 0;
  // Returns true to cancel the default action (only meaningful for CloseRequested).
  virtual void on_window_event(std::function<bool(const WindowEvent&)> handler) = 0;
  virtual void on_page_call(std::function<void(PageCall, Reply)> handler) = 0;
  // The mark of a check item (MenuItem::checkable), asked each time a menu
  // that holds it opens; none leaves the mark as it was.
  virtual void on_menu_check(std::function<std::optional<bool>(const std::string& id)> handler) = 0;

  // The event loop: runs `ready` once the loop is up, then every event until
  // exit. A failing `ready` ends the loop with the setup failure text.
  virtual int run(std::function<Status()> ready) = 0;
  // Queues work for the main thread; false when the loop is gone. Any thread.
  virtual bool post(std::function<void()> work) = 0;
  virtual Status exit(int code) = 0;
  // Ends the loop and starts the executable again.
  virtual void restart() = 0;
};

class OsServices {
 public:
  virtual ~OsServices() = default;
  // The per-user roaming application-data folder (not yet joined with the identifier).
  virtual std::optional<std::filesystem::path> roaming_data_dir() = 0;
  virtual std::filesystem::path temp_dir() = 0;
  // Hands the text to the system's default handler, without a shell.
  virtual Status open_url(const std::string& url) = 0;
  virtual std::optional<std::filesystem::path> current_exe() = 0;
  // Starts a downloaded installer with arguments (Windows).
  virtual Status start_installer(const std::filesystem::path& path,
                                 const std::vector<std::string>& args) = 0;
};

}  // namespace nomlark::platform
