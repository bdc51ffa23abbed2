#pragma once
// Menu values as Win32 menus: a menu bar with its accelerator table, or a
// popup menu, each with the table from command ids back to what an item does.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/menu.h"

namespace nomlark::platform {

// What choosing an item does: report its id, or perform a standard action.
using MenuCommand = std::variant<std::string, Predefined>;

struct MenuDeleter {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;
struct AcceleratorsDeleter {
  void operator()(HACCEL table) const { DestroyAcceleratorTable(table); }
};
using AcceleratorsHandle = std::unique_ptr<std::remove_pointer_t<HACCEL>, AcceleratorsDeleter>;

// Command ids are 16 bits in WM_COMMAND; each menu gets a block of its own.
inline constexpr unsigned kMenuIdBlock = 0x800;

class Win32Menu {
 public:
  enum class Kind { Bar, Popup };
  // Ids from `first_id` up, one per item, in the order the items appear.
  static Result<Win32Menu> build(const Menu& menu, Kind kind, unsigned first_id);

  HMENU handle() const { return menu_.get(); }
  // The accelerators of the items that have one; null when none do.
  HACCEL accelerators() const { return accelerators_.get(); }
  const MenuCommand* command(unsigned id) const;
  // Sets the marks of the check items of `popup`, one of this menu's own,
  // to what `mark` says of each now; answers the marks it set.
  std::vector<std::pair<std::string, bool>> refresh_marks(
      HMENU popup, const std::function<std::optional<bool>(const std::string&)>& mark) const;
  // Every item's command id, for traces: "standard:About=4096 close-to-bar=4097".
  std::string command_ids() const;
  // The menu from here on belongs to whoever took it (a window destroys its
  // menu bar with it).
  HMENU release() { return menu_.release(); }

 private:
  Status append(HMENU parent, const std::vector<MenuEntry>& entries, std::vector<ACCEL>& accelerators);

  MenuHandle menu_;
  AcceleratorsHandle accelerators_;
  unsigned first_id_ = 0;
  std::vector<MenuCommand> commands_;
  std::vector<bool> checkable_;  // by command, as commands_
};

}  // namespace nomlark::platform
