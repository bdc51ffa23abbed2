#pragma once
// The application menu and the tray menu as plain values.

#include <string>
#include <vector>

#include "menus/language.h"
#include "platform/menu.h"

namespace nomlark::menus {

struct MenuBarItem {
  std::string id;
  std::string label;
  bool enabled = true;
  bool operator==(const MenuBarItem&) const = default;
};

// The check item that says whether the system starts the host at sign-in.
inline constexpr const char* kStartAtSignIn = "start-at-sign-in";

platform::Menu build_app_menu(const MenuLabels& labels);
platform::Menu build_tray_menu(const MenuLabels& labels, const std::vector<MenuBarItem>& items);

}  // namespace nomlark::menus
