/*
 * Compares the menu builders' output with whole expected Menu values, so item order, separators,
 * ids, enabled flags and accelerators must all match exactly. build_app_menu takes a label row
 * from labels_for_row, and build_tray_menu takes that row plus the web page's MenuBarItem list.
 * Row 0 gives the English labels, and language_row picks another row by language code. The tray
 * cases are table-driven through a parameterised suite named after each TrayCase.
 */
#include "menus/menus.h"

#include <gtest/gtest.h>

namespace nomlark::menus {
namespace {

using platform::Menu;
using platform::MenuItem;
using platform::Predefined;
using platform::PredefinedItem;
using platform::Separator;
using platform::Submenu;

// Fills only the first four MenuItem fields; the start-at-sign-in entries spell out MenuItem
// directly because they also set a fifth field to true.
MenuItem item(std::string id, std::string label, bool enabled = true,
              std::optional<std::string> accelerator = std::nullopt) {
  return MenuItem{std::move(id), std::move(label), enabled, std::move(accelerator)};
}

// With row 0 every PredefinedItem keeps a null label, so its text is left to the platform.
TEST(AppMenu, EnglishRowLeavesStandardItemsToTheMenuFacility) {
  const Menu expected{{
      Submenu{"Nomlark",
              {PredefinedItem{Predefined::About, std::nullopt}, Separator{},
               item("close-to-bar", "Close to Menu Bar", true, "CmdOrCtrl+Q"), Separator{},
               MenuItem{"start-at-sign-in", "Start at sign-in", true, std::nullopt, true}, Separator{},
               item("quit", "Quit Nomlark")}},
      Submenu{"Edit",
              {PredefinedItem{Predefined::Undo, std::nullopt}, PredefinedItem{Predefined::Redo, std::nullopt},
               Separator{}, PredefinedItem{Predefined::Cut, std::nullopt},
               PredefinedItem{Predefined::Copy, std::nullopt}, PredefinedItem{Predefined::Paste, std::nullopt},
               PredefinedItem{Predefined::SelectAll, std::nullopt}}},
      Submenu{"Window",
              {PredefinedItem{Predefined::Minimize, std::nullopt},
               item("close-window", "Close Window", true, "CmdOrCtrl+W")}},
  }};
  EXPECT_EQ(build_app_menu(labels_for_row(0)), expected);
}

TEST(AppMenu, FrenchRowLabelsEveryItemButKeepsTheProductTitle) {
  // Unlike row 0, every PredefinedItem here carries a label, the first submenu keeps the product
  // name as its title, and the Menu gets a second list of two labels that the English expectation
  // leaves at its default.
  const Menu expected{{
      Submenu{"Nomlark",
              {PredefinedItem{Predefined::About, "\xc3\x80 propos de Nomlark"}, Separator{},
               item("close-to-bar", "Placer dans la barre des menus", true, "CmdOrCtrl+Q"), Separator{},
               MenuItem{"start-at-sign-in", "Ouvrir \xc3\xa0 l\xe2\x80\x99ouverture de session", true, std::nullopt, true},
               Separator{}, item("quit", "Quitter Nomlark")}},
      Submenu{"\xc3\x89" "dition",
              {PredefinedItem{Predefined::Undo, "Annuler"}, PredefinedItem{Predefined::Redo, "R\xc3\xa9tablir"},
               Separator{}, PredefinedItem{Predefined::Cut, "Couper"}, PredefinedItem{Predefined::Copy, "Copier"},
               PredefinedItem{Predefined::Paste, "Coller"},
               PredefinedItem{Predefined::SelectAll, "Tout s\xc3\xa9lectionner"}}},
      Submenu{"Fen\xc3\xaatre",
              {PredefinedItem{Predefined::Minimize, "Placer dans le Dock"},
               item("close-window", "Fermer la fen\xc3\xaatre", true, "CmdOrCtrl+W")}},
  }, {"Supprimer", "Ins\xc3\xa9rer un \xc3\xa9moji"}};
  EXPECT_EQ(build_app_menu(labels_for_row(language_row("fr"))), expected);
}

// One tray case: the web items passed in and the whole menu they must produce.
struct TrayCase {
  // Also becomes the instantiated test's name suffix through the lambda that closes the suite.
  const char* name;
  std::vector<MenuBarItem> items;
  Menu expected;
};

class TrayMenu : public ::testing::TestWithParam<TrayCase> {};

// After the web items, which keep their order, every expected menu ends with a separator, Open, a
// separator and Quit.
TEST_P(TrayMenu, WebItemsThenOpenAndQuit) {
  EXPECT_EQ(build_tray_menu(labels_for_row(0), GetParam().items), GetParam().expected);
}

// Traced on "Mixed": "stats" becomes "app:stats", "-" becomes a Separator even with an empty
// label, the disabled "open-feed" stays disabled, and the empty id gives "app:" with an empty
// label; an empty list leaves only the fixed tail.
INSTANTIATE_TEST_SUITE_P(
    Items, TrayMenu,
    ::testing::Values(
        TrayCase{"Empty", {}, Menu{{item("open", "Open Nomlark"), Separator{}, item("quit", "Quit Nomlark")}}},
        // A "-" item is a separator whatever its label and enabled flag say.
        TrayCase{"DashOnly",
                 {{"-", "ignored", false}},
                 Menu{{Separator{}, Separator{}, item("open", "Open Nomlark"), Separator{},
                       item("quit", "Quit Nomlark")}}},
        TrayCase{"Mixed",
                 {{"stats", "Stats", true}, {"-", "", true}, {"open-feed", "Feed the cat", false}, {"", "", true}},
                 Menu{{item("app:stats", "Stats"), Separator{}, item("app:open-feed", "Feed the cat", false),
                       item("app:", ""), Separator{}, item("open", "Open Nomlark"), Separator{},
                       item("quit", "Quit Nomlark")}}},
        // Only the whole id "-" makes a separator.
        TrayCase{"DashLookalikes",
                 {{"--", "Two", true}, {" -", "Spaced", true}},
                 Menu{{item("app:--", "Two"), item("app: -", "Spaced"), Separator{}, item("open", "Open Nomlark"),
                       Separator{}, item("quit", "Quit Nomlark")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The German row changes only the host's own Open and Quit labels; the web item's "Stats" passes
// through as given.
TEST(TrayMenuLabels, FollowTheRowAndLeaveWebLabelsAlone) {
  const Menu expected{{item("app:stats", "Stats"), Separator{}, item("open", "Nomlark \xc3\xb6" "ffnen"),
                       Separator{}, item("quit", "Nomlark beenden")}};
  EXPECT_EQ(build_tray_menu(labels_for_row(language_row("de")), {{"stats", "Stats", true}}), expected);
}

}  // namespace
}  // namespace nomlark::menus
