#pragma once
// The web UI's status line and quick actions in the tray.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/json_read.h"
#include "menus/language.h"
#include "menus/menus.h"

namespace nomlark::platform {
class WindowShell;
}

namespace nomlark::menus {

inline constexpr const char* kTrayId = "main-tray";

struct MenuBarState {
  std::string prefix;
  std::optional<int64_t> countdown_to;  // ms since the epoch
  std::string suffix;
  std::vector<MenuBarItem> items;
  bool operator==(const MenuBarState&) const = default;
};

// The reading rules of the "state" argument; the error is the reason text.
Result<MenuBarState> parse_menu_bar_state(const Json& value);

// Milliseconds since 1970-01-01T00:00:00Z; 0 when the clock is before it.
int64_t unix_time_ms();
using Clock = std::function<int64_t()>;

class MenuBar {
 public:
  // The clock is only swapped by tests that need a fixed "now".
  explicit MenuBar(Clock clock = unix_time_ms) : clock_(std::move(clock)) {}
  int64_t now_ms() const { return clock_(); }

  Guarded<MenuBarState> state;

 private:
  const Clock clock_;
};

// "m:ss" below one hour, "h:mm:ss" from then on, rounding the remaining time up
// to whole seconds; a target in the past gives "0:00".
std::string countdown_text(int64_t target_ms, int64_t now_ms);
// Prefix, countdown and suffix, trimmed of Unicode white space; "Nomlark" when
// nothing is left.
std::string tooltip_text(const MenuBarState& state, int64_t now_ms);

Status menu_bar_update(platform::WindowShell& shell, MenuBar& menu_bar, AppLanguage& language,
                       MenuBarState state);
void refresh_tray_tooltip(platform::WindowShell& shell, MenuBar& menu_bar);
// Rebuilds the tray menu from the stored items (after a language change).
Status rebuild_tray_menu(platform::WindowShell& shell, MenuBar& menu_bar, AppLanguage& language);

// Once a second, while a countdown is set, posts a tooltip refresh to the main
// thread. Runs until the process ends.
void start_countdown_ticker(platform::WindowShell& shell, std::shared_ptr<MenuBar> menu_bar);
// The ticker's loop: one countdown_tick per period until `stop` is requested.
void run_countdown_ticker(std::stop_token stop, platform::WindowShell& shell, std::shared_ptr<MenuBar> menu_bar,
                          std::chrono::milliseconds period);
// One tick: posts a tooltip refresh when a countdown is set; true when posted.
bool countdown_tick(platform::WindowShell& shell, const std::shared_ptr<MenuBar>& menu_bar);

}  // namespace nomlark::menus
