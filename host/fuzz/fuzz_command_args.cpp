// The arguments of the commands that take records from the page: the
// menu-bar state, the Discord presence and the language code. The first byte
// picks the command, the rest is its argument as the page would post it.
#include "discord/discord_presence.h"
#include "fuzz_check.h"
#include "menus/language.h"
#include "menus/menu_bar.h"

using namespace nomlark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto json = parse_json(text);
      if (!json) return 0;
      const auto state = menus::parse_menu_bar_state(*json);
      if (!state) return 0;
      (void)menus::tooltip_text(*state, 1'740'823'200'000);
      if (state->countdown_to) (void)menus::countdown_text(*state->countdown_to, 1'740'823'200'000);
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
