#pragma once
// Menus as plain values: the rules build them, a backend renders them, and
// tests compare them without a display.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace nomlark::platform {

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Q"
  // A check item: its mark is what the system says at the moment the menu
  // opens (the shell asks its menu-check handler), never a stored value.
  bool checkable = false;
  bool operator==(const MenuItem&) const = default;
};

struct Separator {
  bool operator==(const Separator&) const = default;
};

enum class Predefined { About, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize };

// Performed by the menu facility itself; no label means its default text.
struct PredefinedItem {
  Predefined kind;
  std::optional<std::string> label;
  bool operator==(const PredefinedItem&) const = default;
};

struct MenuEntry;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
  bool operator==(const Submenu&) const;
};

struct MenuEntry : std::variant<MenuItem, Separator, PredefinedItem, Submenu> {
  using variant::variant;
  bool operator==(const MenuEntry& other) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
  }
};

inline bool Submenu::operator==(const Submenu& other) const {
  return title == other.title && entries == other.entries;
}

// Texts of the items a text field's own menu adds to the app menu's editing
// items; none means the engine's own text. They follow the app menu's
// language, so they travel with it, though no menu bar shows them.
struct FieldItemTexts {
  std::optional<std::string> delete_selection, insert_emoji;
  bool operator==(const FieldItemTexts&) const = default;
};

struct Menu {
  std::vector<MenuEntry> entries;
  FieldItemTexts field_items;
  bool operator==(const Menu&) const = default;
};

}  // namespace nomlark::platform
