#include "menus/menu_bar.h"

// Placeholder bodies until the menus land.
namespace nomlark::menus {

platform::Menu build_app_menu(const MenuLabels&) { return {}; }
platform::Menu build_tray_menu(const MenuLabels&, const std::vector<MenuBarItem>&) { return {}; }
uint8_t language_row(std::string_view) { return 0; }
const MenuLabels& labels_for_row(uint8_t) {
  static const MenuLabels english{"Close to Menu Bar", "Quit Nomlark", "Edit", "Window", "Close Window",
                                  "Open Nomlark", "Quit Nomlark"};
  return english;
}
MenuLabels current_labels(AppLanguage&) { return labels_for_row(0); }
Status app_language_set(platform::WindowShell&, AppLanguage&, MenuBar&, std::string_view) { return {}; }
Result<MenuBarState> parse_menu_bar_state(const Json&) { return MenuBarState{}; }
std::string countdown_text(int64_t, int64_t) { return {}; }
Status menu_bar_update(platform::WindowShell&, MenuBar&, AppLanguage&, MenuBarState) { return {}; }
void refresh_tray_tooltip(platform::WindowShell&, MenuBar&) {}
Status rebuild_tray_menu(platform::WindowShell&, MenuBar&, AppLanguage&) { return {}; }
void start_countdown_ticker(platform::WindowShell&, std::shared_ptr<MenuBar>) {}

}  // namespace nomlark::menus
