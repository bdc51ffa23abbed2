#pragma once
// The web UI's status line and quick actions in the tray.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

  // Changes go through change(), which wakes the countdown ticker.
  Guarded<MenuBarState> state;

  // Runs f on the state under its lock, then wakes whoever waits for a change.
  template <class F>
  auto change(F&& f) {
    auto result = state.with(std::forward<F>(f));
    {
      std::lock_guard lock(wake_mutex_);
      ++changes_;
    }
    wake_.notify_all();
    return result;
  }
  // How many changes there have been; the mark wait_for_change waits past.
  uint64_t changes();
  // Until a change after `seen`, `stop`, or `timeout` if given; true on a change.
  bool wait_for_change(std::stop_token stop, uint64_t seen, std::optional<std::chrono::milliseconds> timeout);

 private:
  const Clock clock_;
  std::mutex wake_mutex_;
  std::condition_variable_any wake_;
  uint64_t changes_ = 0;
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

// Milliseconds until the countdown's text next changes (when the remaining
// time crosses a whole second); none once it shows 0:00 or when there is no
// countdown, since the tooltip then stays as it is until the next update.
std::optional<int64_t> next_countdown_change_ms(const MenuBarState& state, int64_t now_ms);

// Posts a tooltip refresh to the main thread each time the countdown's text
// changes, and sleeps while there is no countdown. Runs until the process ends.
void start_countdown_ticker(platform::WindowShell& shell, std::shared_ptr<MenuBar> menu_bar);
// The ticker's loop, until `stop` is requested.
void run_countdown_ticker(std::stop_token stop, platform::WindowShell& shell, std::shared_ptr<MenuBar> menu_bar);
// One tick: posts a tooltip refresh when a countdown is set; true when posted.
bool countdown_tick(platform::WindowShell& shell, const std::shared_ptr<MenuBar>& menu_bar);

}  // namespace nomlark::menus
