#include "menus/menu_bar.h"

#include <limits>
#include <thread>

#include "platform/shell.h"

namespace nomlark::menus {
namespace {

// Checks a present member with `read`; absent members keep their default.
template <class T, class Read>
Status read_member(const Json& object, const char* key, T& out, Read read) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  auto value = read(*it);
  if (!value) return value.err();
  out = std::move(*value);
  return {};
}

Result<std::optional<int64_t>> read_countdown(const Json& value) {
  if (value.is_null()) return std::optional<int64_t>{};
  auto target = read_i64(value);
  if (!target) return target.err();
  return std::optional<int64_t>{*target};
}

Result<MenuBarItem> read_item(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct MenuBarItem");
  MenuBarItem item;
  if (auto s = read_member(value, "id", item.id, read_string); !s) return s.err();
  if (auto s = read_member(value, "label", item.label, read_string); !s) return s.err();
  if (auto s = read_member(value, "enabled", item.enabled, read_bool); !s) return s.err();
  if (!value.contains("id")) return missing_field("id");
  if (!value.contains("label")) return missing_field("label");
  return item;
}

Result<std::vector<MenuBarItem>> read_items(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<MenuBarItem> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    auto item = read_item(element);
    if (!item) return item.err();
    items.push_back(std::move(*item));
  }
  return items;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Byte length of the white-space character encoded at s[at], or 0. Every
// white-space character takes at most three bytes in UTF-8.
std::size_t white_space_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  if (lead >= 0xC2 && lead <= 0xDF && continuation(at + 1)) {
    const char32_t c = (char32_t(lead & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    return is_white_space(c) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF && continuation(at + 1) && continuation(at + 2)) {
    const char32_t c = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    return c >= 0x800 && is_white_space(c) ? 3 : 0;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = white_space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 3 && len <= s.size() && n == 0; ++len) {
      if (white_space_at(s, s.size() - len) == len) n = len;
    }
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string two_digits(int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

Result<MenuBarState> parse_menu_bar_state(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct MenuBarState");
  MenuBarState state;
  if (auto s = read_member(value, "prefix", state.prefix, read_string); !s) return s.err();
  if (auto s = read_member(value, "countdownTo", state.countdown_to, read_countdown); !s) return s.err();
  if (auto s = read_member(value, "suffix", state.suffix, read_string); !s) return s.err();
  if (auto s = read_member(value, "items", state.items, read_items); !s) return s.err();
  return state;
}

int64_t unix_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

std::string countdown_text(int64_t target_ms, int64_t now_ms) {
  // Saturate instead of overflowing: the target comes from the page and may be
  // any 64-bit value.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t remaining = 0;
  if (target_ms > now_ms) {
    const uint64_t diff = static_cast<uint64_t>(target_ms) - static_cast<uint64_t>(now_ms);
    remaining = diff > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(diff);
  }
  const int64_t r = remaining > kMax - 999 ? kMax : remaining + 999;
  const int64_t total = r / 1000;
  const int64_t minutes = (total % 3600) / 60;
  const int64_t seconds = total % 60;
  if (r < 3'600'000) return std::to_string(minutes) + ":" + two_digits(seconds);
  return std::to_string(r / 3'600'000) + ":" + two_digits(minutes) + ":" + two_digits(seconds);
}

std::string tooltip_text(const MenuBarState& state, int64_t now_ms) {
  const std::string middle = state.countdown_to ? countdown_text(*state.countdown_to, now_ms) : std::string();
  const std::string whole = state.prefix + middle + state.suffix;
  const std::string_view text = trim_white_space(whole);
  return text.empty() ? std::string("Nomlark") : std::string(text);
}

Status menu_bar_update(platform::WindowShell& shell, MenuBar& menu_bar, AppLanguage& language,
                       MenuBarState state) {
  std::optional<std::vector<MenuBarItem>> new_items;
  auto stored = menu_bar.change([&](MenuBarState& current) {
    if (current.items != state.items) new_items = state.items;
    current = std::move(state);
  });
  if (!stored) return stored;

  // The menu is rebuilt only when the items changed, so an open tray menu is
  // not torn down by every tick of the status line.
  if (new_items) {
    const platform::Menu menu = build_tray_menu(current_labels(language), *new_items);
    if (shell.has_tray(kTrayId)) {
      if (auto installed = shell.set_tray_menu(kTrayId, menu); !installed) return installed;
    }
  }
  refresh_tray_tooltip(shell, menu_bar);
  return {};
}

void refresh_tray_tooltip(platform::WindowShell& shell, MenuBar& menu_bar) {
  auto text = menu_bar.state.with([&](MenuBarState& state) { return tooltip_text(state, menu_bar.now_ms()); });
  if (!text) return;
  if (shell.has_tray(kTrayId)) (void)shell.set_tray_tooltip(kTrayId, *text);
}

Status rebuild_tray_menu(platform::WindowShell& shell, MenuBar& menu_bar, AppLanguage& language) {
  auto items = menu_bar.state.with([](MenuBarState& state) { return state.items; });
  const platform::Menu menu =
      build_tray_menu(current_labels(language), items ? *items : std::vector<MenuBarItem>{});
  if (!shell.has_tray(kTrayId)) return {};
  return shell.set_tray_menu(kTrayId, menu);
}

bool countdown_tick(platform::WindowShell& shell, const std::shared_ptr<MenuBar>& menu_bar) {
  auto counting = menu_bar->state.with([](MenuBarState& state) { return state.countdown_to.has_value(); });
  if (!counting || !*counting) return false;
  // Tray calls belong to the main thread.
  return shell.post([&shell, menu_bar] { refresh_tray_tooltip(shell, *menu_bar); });
}

uint64_t MenuBar::changes() {
  std::lock_guard lock(wake_mutex_);
  return changes_;
}

bool MenuBar::wait_for_change(std::stop_token stop, uint64_t seen, std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(wake_mutex_);
  const auto changed = [&] { return changes_ != seen; };
  if (timeout) return wake_.wait_for(lock, stop, *timeout, changed);
  return wake_.wait(lock, stop, changed);
}

std::optional<int64_t> next_countdown_change_ms(const MenuBarState& state, int64_t now_ms) {
  if (!state.countdown_to || *state.countdown_to <= now_ms) return std::nullopt;
  // Unsigned: the target comes from the page and may be any 64-bit value.
  const uint64_t remaining = static_cast<uint64_t>(*state.countdown_to) - static_cast<uint64_t>(now_ms);
  const auto into_second = static_cast<int64_t>(remaining % 1000);
  return into_second == 0 ? 1000 : into_second;
}

void run_countdown_ticker(std::stop_token stop, platform::WindowShell& shell, std::shared_ptr<MenuBar> menu_bar) {
  while (!stop.stop_requested()) {
    // Read before the state, so that a change in between ends the wait at once.
    const uint64_t seen = menu_bar->changes();
    auto next = menu_bar->state.with(
        [&](MenuBarState& state) { return next_countdown_change_ms(state, menu_bar->now_ms()); });
    // A poisoned state shows no countdown: the ticker waits for a change, as with none.
    std::optional<std::chrono::milliseconds> delay;
    if (next && *next) delay = std::chrono::milliseconds(**next);
    if (!menu_bar->wait_for_change(stop, seen, delay) && delay && !stop.stop_requested()) {
      countdown_tick(shell, menu_bar);
    }
  }
}

void start_countdown_ticker(platform::WindowShell& shell, std::shared_ptr<MenuBar> menu_bar) {
  std::thread(run_countdown_ticker, std::stop_token{}, std::ref(shell), std::move(menu_bar)).detach();
}

}  // namespace nomlark::menus
