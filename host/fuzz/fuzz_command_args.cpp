// The arguments of the commands that take records from the page: the
// menu-bar state, the Discord presence and the language code. The first byte
// picks the command, the rest is its argument as the page would post it. The
// menu-bar state shows as the tray's tooltip and the page's part of its menu.
#include <variant>

#include "discord/discord_presence.h"
#include "fuzz_check.h"
#include "menus/language.h"
#include "menus/menu_bar.h"
#include "menus/menus.h"

using namespace nomlark;

namespace {

constexpr int64_t kNow = 1'740'823'200'000;

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The tooltip: never empty, whole UTF-8 characters, no white space at either
// end, and otherwise a piece of what the page asked for, in its order.
void check_tooltip(const menus::MenuBarState& state) {
  const std::string tooltip = menus::tooltip_text(state, kNow);
  FUZZ_CHECK(!tooltip.empty());
  FUZZ_CHECK(fuzz::is_utf8(tooltip));
  FUZZ_CHECK(!ascii_space(tooltip.front()) && !ascii_space(tooltip.back()));
  const std::string middle = state.countdown_to ? menus::countdown_text(*state.countdown_to, kNow) : "";
  if (tooltip != "Nomlark") FUZZ_CHECK((state.prefix + middle + state.suffix).find(tooltip) != std::string::npos);
}

// The tray menu: the page's items in order, each under an id of its own
// ("app:" and the page's id) so that none can stand for the host's items,
// then "open" and "quit", which the page cannot remove.
void check_tray_menu(const menus::MenuBarState& state) {
  const platform::Menu menu = menus::build_tray_menu(menus::labels_for_row(0), state.items);
  const std::size_t page_entries = state.items.size();
  FUZZ_CHECK(menu.entries.size() == page_entries + (page_entries ? 1 : 0) + 3);
  for (std::size_t i = 0; i < page_entries; ++i) {
    const auto& item = state.items[i];
    const auto* entry = std::get_if<platform::MenuItem>(&menu.entries[i]);
    if (item.id == "-") {
      FUZZ_CHECK(std::holds_alternative<platform::Separator>(menu.entries[i]));
      continue;
    }
    FUZZ_CHECK(entry && entry->id == "app:" + item.id && entry->label == item.label && entry->enabled == item.enabled);
  }
  const auto* open = std::get_if<platform::MenuItem>(&menu.entries[menu.entries.size() - 3]);
  const auto* quit = std::get_if<platform::MenuItem>(&menu.entries.back());
  FUZZ_CHECK(open && open->id == "open" && open->enabled);
  FUZZ_CHECK(quit && quit->id == "quit" && quit->enabled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto json = parse_json(text);
      if (!json) return 0;
      const auto state = menus::parse_menu_bar_state(*json);
      if (!state) return 0;
      check_tooltip(*state);
      check_tray_menu(*state);
      return 0;
    }
    case 1: {
      const auto json = parse_json(text);
      if (!json) return 0;
      const auto presence = discord::parse_presence(*json);
      if (!presence || !*presence) return 0;
      const Json activity = discord::build_activity(**presence);
      FUZZ_CHECK(activity.is_object());
      // What goes to Discord can be written out.
      (void)activity.dump(-1, ' ', false, Json::error_handler_t::replace);
      return 0;
    }
    default: {
      const uint8_t row = menus::language_row(text);
      const auto& labels = menus::labels_for_row(row);
      FUZZ_CHECK(!labels.quit_app.empty());
      if (row != 0) FUZZ_CHECK(menus::language_row(text) == row);
      return 0;
    }
  }
}
