#pragma once
// What a right-click in an app window offers: in a text field the engine's
// editing items, with the app's own texts where the app menu has them; on the
// rest of the page nothing, so no browser menu (back, reload, inspect, save
// image, open link) ever shows.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/menu.h"
#include "platform/predefined_labels.h"

namespace nomlark::platform {

// The engine's items, as far as the rule tells them apart.
enum class EngineItem {
  Cut,
  Copy,
  Paste,
  PasteAsPlainText,
  Delete,
  SelectAll,
  InsertEmoji,
  InputMethods,
  UnicodeControl,
  SpellingGuess,
  NoGuessesFound,
  IgnoreSpelling,
  LearnSpelling,
  IgnoreGrammar,
  Separator,
  Other,  // navigation, links, images, media, fonts, inspector, custom items
};

// The texts the app menu shows for the editing items it also has, and those
// it carries for a field's own items; none means the engine's own text stays.
struct EditLabels {
  std::optional<std::string> cut, copy, paste, select_all, delete_selection, insert_emoji;
  bool operator==(const EditLabels&) const = default;
};

inline void collect_edit_labels(const std::vector<MenuEntry>& entries, EditLabels& labels) {
  for (const auto& entry : entries) {
    if (const auto* sub = std::get_if<Submenu>(&entry)) {
      collect_edit_labels(sub->entries, labels);
      continue;
    }
    const auto* item = std::get_if<PredefinedItem>(&entry);
    if (!item) continue;
    std::string text = item->label.value_or(predefined_label(item->kind));
    switch (item->kind) {
      case Predefined::Cut: labels.cut = std::move(text); break;
      case Predefined::Copy: labels.copy = std::move(text); break;
      case Predefined::Paste: labels.paste = std::move(text); break;
      case Predefined::SelectAll: labels.select_all = std::move(text); break;
      default: break;
    }
  }
}

// The editing texts of the app menu (in the app's language), as its menu bar shows them.
inline EditLabels edit_labels(const std::optional<Menu>& app_menu) {
  EditLabels labels;
  if (!app_menu) return labels;
  collect_edit_labels(app_menu->entries, labels);
  labels.delete_selection = app_menu->field_items.delete_selection;
  labels.insert_emoji = app_menu->field_items.insert_emoji;
  return labels;
}

// One item of the menu to show: the engine's item at `index`, with `label`
// in place of its own text when there is one.
struct KeptItem {
  std::size_t index;
  std::optional<std::string> label;
  bool operator==(const KeptItem&) const = default;
};

// The menu to show for a right-click; empty means none at all. Separators
// stay only between kept items, one at a time.
inline std::vector<KeptItem> page_context_menu(bool editable, std::span<const EngineItem> offered,
                                               const EditLabels& labels) {
  std::vector<KeptItem> kept;
  if (!editable) return kept;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t pending_separator = kNone;  // met after a kept item
  for (std::size_t i = 0; i < offered.size(); ++i) {
    std::optional<std::string> label;
    switch (offered[i]) {
      case EngineItem::Separator:
        if (!kept.empty() && pending_separator == kNone) pending_separator = i;
        continue;
      case EngineItem::Other: continue;
      case EngineItem::Cut: label = labels.cut; break;
      case EngineItem::Copy: label = labels.copy; break;
      case EngineItem::Paste: label = labels.paste; break;
      case EngineItem::SelectAll: label = labels.select_all; break;
      case EngineItem::Delete: label = labels.delete_selection; break;
      case EngineItem::InsertEmoji: label = labels.insert_emoji; break;
      default: break;
    }
    if (pending_separator != kNone) kept.push_back({pending_separator, std::nullopt});
    pending_separator = kNone;
    kept.push_back({i, std::move(label)});
  }
  return kept;
}

}  // namespace nomlark::platform
