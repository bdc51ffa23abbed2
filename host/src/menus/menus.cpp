#include "menus/menus.h"

namespace nomlark::menus {

using platform::MenuEntry;
using platform::MenuItem;
using platform::Predefined;
using platform::PredefinedItem;
using platform::Separator;
using platform::Submenu;

platform::Menu build_app_menu(const MenuLabels& labels) {
  // The application submenu keeps the product name in every language.
  Submenu app{"Nomlark",
              {PredefinedItem{Predefined::About, labels.about}, Separator{},
               MenuItem{"close-to-bar", labels.close_to_bar, true, "CmdOrCtrl+Q"}, Separator{},
               MenuItem{kStartAtSignIn, labels.start_at_sign_in, true, std::nullopt, true}, Separator{},
               MenuItem{"quit", labels.quit_app, true, std::nullopt}}};
  Submenu edit{labels.edit_menu,
               {PredefinedItem{Predefined::Undo, labels.undo}, PredefinedItem{Predefined::Redo, labels.redo},
                Separator{}, PredefinedItem{Predefined::Cut, labels.cut},
                PredefinedItem{Predefined::Copy, labels.copy}, PredefinedItem{Predefined::Paste, labels.paste},
                PredefinedItem{Predefined::SelectAll, labels.select_all}}};
  Submenu window{labels.window_menu,
                 {PredefinedItem{Predefined::Minimize, labels.minimize},
                  MenuItem{"close-window", labels.close_window, true, "CmdOrCtrl+W"}}};
  return platform::Menu{{std::move(app), std::move(edit), std::move(window)},
                        {labels.delete_selection, labels.insert_emoji}};
}

platform::Menu build_tray_menu(const MenuLabels& labels, const std::vector<MenuBarItem>& items) {
  platform::Menu menu;
  for (const auto& item : items) {
    if (item.id == "-") {
      menu.entries.emplace_back(Separator{});
    } else {
      menu.entries.emplace_back(MenuItem{"app:" + item.id, item.label, item.enabled, std::nullopt});
    }
  }
  if (!items.empty()) menu.entries.emplace_back(Separator{});
  menu.entries.emplace_back(MenuItem{"open", labels.tray_open, true, std::nullopt});
  menu.entries.emplace_back(Separator{});
  menu.entries.emplace_back(MenuItem{"quit", labels.tray_quit, true, std::nullopt});
  return menu;
}

}  // namespace nomlark::menus
