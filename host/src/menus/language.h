#pragma once
// The host's own menu texts in 18 languages, chosen by the web UI.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/result.h"

namespace nomlark::platform {
class WindowShell;
}

namespace nomlark::menus {

class MenuBar;

struct MenuLabels {
  std::string close_to_bar, quit_app, edit_menu, window_menu, close_window, tray_open, tray_quit, start_at_sign_in;
  std::optional<std::string> about, undo, redo, cut, copy, paste, select_all, minimize;
  // A text field's own menu items beside the standard ones.
  std::optional<std::string> delete_selection, insert_emoji;
  bool operator==(const MenuLabels&) const = default;
};

// Row of the language table for an exact, case-sensitive code; 0 (English) otherwise.
uint8_t language_row(std::string_view code);
const MenuLabels& labels_for_row(uint8_t row);

class AppLanguage {
 public:
  Guarded<uint8_t> index;
};

// Labels of the current row; English when the state is unusable.
MenuLabels current_labels(AppLanguage& language);

Status app_language_set(platform::WindowShell& shell, AppLanguage& language, MenuBar& menu_bar,
                        std::string_view code);

}  // namespace nomlark::menus
