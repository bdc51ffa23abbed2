// A right-click offers the editing items in text fields and nothing else.
#include <gtest/gtest.h>

#include <vector>

#include "platform/context_menu_rule.h"

namespace nomlark::platform {
namespace {

using E = EngineItem;

// The menus the engine builds, in its own order.
const std::vector<E> kPage = {E::Other, E::Other, E::Other, E::Other};  // Back, Forward, Stop, Reload
// Ends with Copy, an editing item, which the rule still drops outside a text field.
const std::vector<E> kLinkAndImage = {E::Other, E::Other, E::Separator, E::Other, E::Other, E::Separator, E::Copy};
// Index 9, the Other after the last separator, is dropped in a field along with the separator
// before it, which would otherwise trail.
const std::vector<E> kField = {E::Cut,       E::Copy,     E::Paste,       E::Delete, E::Separator,
                               E::SelectAll, E::Separator, E::InsertEmoji, E::Separator, E::Other};

// A kept item pairs the engine's index with an optional text; an empty text keeps the engine's
// own, and separators are kept as entries without text. Outside a field nothing is kept, whatever
// the engine offers.
TEST(PageContextMenu, KeepsOnlyEditingItemsInTextFields) {
  const EditLabels german{"Ausschneiden", "Kopieren", "Einsetzen", "Alles auswählen", "Löschen", "Emoji einfügen"};
  const struct {
    const char* what;
    bool editable;
    std::vector<E> offered;
    EditLabels labels;
    std::vector<KeptItem> kept;
  } cases[] = {
      {"the page's own menu: none", false, kPage, german, {}},
      {"a link or image with selected text, outside a field: none", false, kLinkAndImage, german, {}},
      {"a field's edit items outside a field are not trusted: none", false, kField, german, {}},
      {"a field: its edit items with the app's texts, the inspector dropped",
       true,
       kField,
       german,
       {{0, "Ausschneiden"}, {1, "Kopieren"}, {2, "Einsetzen"}, {3, "Löschen"}, {4, {}}, {5, "Alles auswählen"},
        {6, {}}, {7, "Emoji einfügen"}}},
      {"no app texts: the engine's own stay",
       true,
       {E::Cut, E::Copy, E::Paste, E::SelectAll},
       {},
       {{0, {}}, {1, {}}, {2, {}}, {3, {}}}},
      {"spelling, input methods and control characters are a field's too",
       true,
       {E::SpellingGuess, E::NoGuessesFound, E::Separator, E::IgnoreSpelling, E::LearnSpelling, E::IgnoreGrammar,
        E::Separator, E::PasteAsPlainText, E::Separator, E::InputMethods, E::UnicodeControl},
       german,
       {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}, {7, {}}, {8, {}}, {9, {}}, {10, {}}}},
      {"browser items in a field go, and no separator leads, trails or doubles",
       true,
       {E::Separator, E::Other, E::Separator, E::Cut, E::Separator, E::Other, E::Separator, E::Separator, E::Paste,
        E::Separator, E::Other},
       german,
       {{3, "Ausschneiden"}, {4, {}}, {8, "Einsetzen"}}},
      {"a field whose engine offers only browser items: none", true, {E::Other, E::Separator, E::Other}, german, {}},
      {"an empty menu: none", true, {}, german, {}},
  };
  // In the browser-items case the indices 0 to 10 go this way: the leading separators 0 and 2 and
  // every Other are dropped, the run of separators 4, 6 and 7 between Cut and Paste becomes the
  // one at 4, and the trailing 9 goes, leaving 3, 4 and 8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page_context_menu(c.editable, c.offered, c.labels), c.kept);
  }
}

// Labels come from the app menu's predefined Cut, Copy, Paste and Select All items. The German
// submenu is not titled Edit and is still found, so the title alone does not decide. An item
// without text gets the menu facility's default, and the delete and emoji texts come only from the
// menu's second member.
TEST(PageContextMenu, TakesTheEditTextsTheAppMenuShows) {
  const Menu german{{Submenu{"Nomlark", {PredefinedItem{Predefined::About, "Über Nomlark"}, Separator{},
                                         MenuItem{"quit", "Nomlark beenden"}}},
                     Submenu{"Bearbeiten",
                             {PredefinedItem{Predefined::Undo, "Widerrufen"}, Separator{},
                              PredefinedItem{Predefined::Cut, "Ausschneiden"},
                              PredefinedItem{Predefined::Copy, "Kopieren"}, PredefinedItem{Predefined::Paste, "Einsetzen"},
                              PredefinedItem{Predefined::SelectAll, "Alles auswählen"}}}}};
  // The second member carries the delete and emoji texts, which have no predefined items.
  const Menu german_with_field_items{german.entries, {"Löschen", "Emoji einfügen"}};
  const Menu english{{Submenu{"Edit",
                              {PredefinedItem{Predefined::Cut, std::nullopt}, PredefinedItem{Predefined::Copy, std::nullopt},
                               PredefinedItem{Predefined::Paste, std::nullopt},
                               PredefinedItem{Predefined::SelectAll, std::nullopt}}}}};
  const struct {
    const char* what;
    std::optional<Menu> menu;
    EditLabels labels;
  } cases[] = {
      {"the app's language", german, {"Ausschneiden", "Kopieren", "Einsetzen", "Alles auswählen"}},
      {"the field's own items in the app's language, carried by its menu",
       german_with_field_items,
       {"Ausschneiden", "Kopieren", "Einsetzen", "Alles auswählen", "Löschen", "Emoji einfügen"}},
      {"the menu facility's own texts where the app gives none", english, {"Cut", "Copy", "Paste", "Select All"}},
      {"no app menu yet: the engine's texts", std::nullopt, {}},
      {"an app menu without an Edit menu: the engine's texts", Menu{{MenuItem{"quit", "Quit"}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(edit_labels(c.menu), c.labels);
  }
}

}  // namespace
}  // namespace nomlark::platform
