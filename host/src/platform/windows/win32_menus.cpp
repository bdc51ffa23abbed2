/*
 * Turns a platform-neutral Menu into a Win32 menu bar or popup menu. build walks the entries
 * recursively with append, giving every item a command id from first_id up and recording what it
 * does in commands_ and whether it is checkable in checkable_. The accelerators gathered on the
 * way become the menu's table. command and refresh_marks later map an id back to its entry, and
 * command_ids lists every id for traces.
 */
#include "platform/windows/win32_menus.h"

#include "platform/predefined_labels.h"
#include "platform/windows/menu_text.h"
#include "core/wide_text.h"

namespace nomlark::platform {

// Fails on the first Win32 call that fails; the partly built menu and table are then destroyed
// with `built`. No accelerator table is made when no item has one, so accelerators() stays null.
Result<Win32Menu> Win32Menu::build(const Menu& menu, Kind kind, unsigned first_id) {
  Win32Menu built;
  built.first_id_ = first_id;
  built.menu_.reset(kind == Kind::Bar ? CreateMenu() : CreatePopupMenu());
  if (!built.menu_) return Err{"the menu could not be created"};
  std::vector<ACCEL> accelerators;
  // One vector collects the accelerators of the whole tree, submenus included, so one table covers
  // every item.
  if (auto appended = built.append(built.menu_.get(), menu.entries, accelerators); !appended) return appended.err();
  if (!accelerators.empty()) {
    built.accelerators_.reset(CreateAcceleratorTableW(accelerators.data(), static_cast<int>(accelerators.size())));
    if (!built.accelerators_) return Err{"the menu's accelerators could not be created"};
  }
  return built;
}

// Ids follow the order items are met depth first and count across submenus. With first_id 0x1000
// and entries [item a, separator, submenu {item b}, item c], a gets 0x1000, b 0x1001 and c 0x1002.
// Separators and submenu titles take no id.
Status Win32Menu::append(HMENU parent, const std::vector<MenuEntry>& entries, std::vector<ACCEL>& accelerators) {
  for (const auto& entry : entries) {
    if (std::holds_alternative<Separator>(entry)) {
      if (!AppendMenuW(parent, MF_SEPARATOR, 0, nullptr)) return Err{"a menu separator could not be added"};
      continue;
    }
    if (const auto* sub = std::get_if<Submenu>(&entry)) {
      MenuHandle child(CreatePopupMenu());
      if (!child) return Err{"a submenu could not be created"};
      // On failure `child` still owns the popup and destroys it with the items already added to
      // it.
      if (auto appended = append(child.get(), sub->entries, accelerators); !appended) return appended;
      const std::wstring title = widen(menu_item_text(sub->title, std::nullopt));
      if (!AppendMenuW(parent, MF_POPUP, reinterpret_cast<UINT_PTR>(child.get()), title.c_str()))
        return Err{"the submenu " + sub->title + " could not be added"};
      child.release();  // the parent menu owns it now
      continue;
    }
    // The cap keeps this menu's ids inside its block, so the blocks of different menus never
    // overlap.
    if (commands_.size() >= kMenuIdBlock) return Err{"a menu holds at most " + std::to_string(kMenuIdBlock) + " items"};
    const auto id = static_cast<UINT>(first_id_ + commands_.size());
    std::string label;
    std::optional<Accelerator> accelerator;
    UINT flags = MF_STRING;
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
      label = item->label;
      if (item->accelerator) accelerator = parse_accelerator(*item->accelerator);
      if (!item->enabled) flags |= MF_GRAYED;
      commands_.emplace_back(item->id);
      checkable_.push_back(item->checkable);
    } else {
      const auto& predefined = std::get<PredefinedItem>(entry);
      label = predefined.label.value_or(predefined_label(predefined.kind));
      commands_.emplace_back(predefined.kind);
      checkable_.push_back(false);
    }
    if (accelerator) {
      accelerators.push_back(ACCEL{static_cast<BYTE>(FVIRTKEY | accelerator->flags), accelerator->key,
                                   static_cast<WORD>(id)});
    }
    const std::wstring text = widen(menu_item_text(label, accelerator));
    if (!AppendMenuW(parent, flags, id, text.c_str())) return Err{"the menu item " + label + " could not be added"};
  }
  return {};
}

const MenuCommand* Win32Menu::command(unsigned id) const {
  // `id < first_id_` is tested first: the unsigned subtraction would otherwise wrap around and
  // could look in range.
  if (id < first_id_ || id - first_id_ >= commands_.size()) return nullptr;
  return &commands_[id - first_id_];
}

std::vector<std::pair<std::string, bool>> Win32Menu::refresh_marks(
    HMENU popup, const std::function<std::optional<bool>(const std::string&)>& mark) const {
  std::vector<std::pair<std::string, bool>> set;
  const int count = GetMenuItemCount(popup);
  for (int i = 0; i < count; ++i) {
    const UINT id = GetMenuItemID(popup, i);
    // Submenus (-1) and ids outside this menu's block are skipped. Only the popup's direct items
    // are looked at, since each submenu gets its own open message.
    if (id == static_cast<UINT>(-1) || id < first_id_ || id - first_id_ >= commands_.size()) continue;
    if (!checkable_[id - first_id_]) continue;
    // A checkable flag is set only for MenuItem entries, which always store a string command, so
    // this std::get does not throw.
    const auto& item = std::get<std::string>(commands_[id - first_id_]);
    const auto on = mark(item);
    if (!on) continue;
    CheckMenuItem(popup, id, MF_BYCOMMAND | (*on ? MF_CHECKED : MF_UNCHECKED));
    set.emplace_back(item, *on);
  }
  return set;
}

// Standard items are written as "standard:" plus their label, so the trace shows both kinds in id
// order.
std::string Win32Menu::command_ids() const {
  std::string text;
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    const auto* id = std::get_if<std::string>(&commands_[i]);
    if (!text.empty()) text += ' ';
    text += (id ? *id : std::string("standard:") + predefined_label(std::get<Predefined>(commands_[i]))) + "=" +
            std::to_string(first_id_ + i);
  }
  return text;
}

}  // namespace nomlark::platform
