#pragma once
// The web UI's status line and quick actions in the tray.

#include <cstdint>
#include <memory>
#include <optional>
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

class MenuBar {
 public:
  Guarded<MenuBarState> state;
};

std::string countdown_text(int64_t target_ms, int64_t now_ms);

Status menu_bar_update(platform::WindowShell& shell, MenuBar& menu_bar, AppLanguage& language,
                       MenuBarState state);
void refresh_tray_tooltip(platform::WindowShell& shell, MenuBar& menu_bar);
// Rebuilds the tray menu from the stored items (after a language change).
Status rebuild_tray_menu(platform::WindowShell& shell, MenuBar& menu_bar, AppLanguage& language);

// Once a second, while a countdown is set, posts a tooltip refresh to the main
// thread. Runs until the process ends.
void start_countdown_ticker(platform::WindowShell& shell, std::shared_ptr<MenuBar> menu_bar);

}  // namespace nomlark::menus
