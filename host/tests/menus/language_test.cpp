/*
 * Tests the language row table and app_language_set against a fake shell that records each menu
 * install and can be made to fail. A language code picks a row by exact match. That row's labels
 * build the application menu and, when a tray exists, the tray menu, which also carries the web
 * items stored in the MenuBar. The row is stored before the menus are installed, so a failed
 * install still changes the row, and the same code later rebuilds nothing. A poisoned lock on the
 * stored row fails the command and makes the current labels fall back to row 0.
 */
#include "menus/language.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "menus/menu_bar.h"
#include "platform/fake_shell.h"

namespace nomlark::menus {
namespace {

using platform::FakeShell;

struct RowCase {
  std::string code;
  uint8_t row;
};

TEST(LanguageRow, ExactCaseSensitiveMatchOfTheWholeCode) {
  // Codes map to rows 1 to 17 only on a whole, case-sensitive match. The last case uses an
  // explicit length of 3 so the trailing NUL stays in the string and breaks the match.
  const std::vector<RowCase> cases = {
      {"tr", 1}, {"de", 2}, {"ja", 3}, {"ko", 4}, {"zh-Hant", 5}, {"fr", 6}, {"es", 7}, {"pt-BR", 8}, {"it", 9},
      {"pl", 10}, {"nl", 11}, {"sv", 12}, {"nb", 13}, {"da", 14}, {"fi", 15}, {"vi", 16}, {"th", 17},
      // Everything else is English: no case folding, trimming, prefixes or fallbacks.
      {"en", 0}, {"pt", 0}, {"zh", 0}, {"zh-Hans", 0}, {"no", 0}, {"EN", 0}, {"", 0}, {"pt-br", 0},
      {"DE", 0}, {" de", 0}, {"de ", 0}, {"zh-Hant-TW", 0}, {"d", 0}, {std::string("de\0", 3), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(language_row(c.code), c.row) << '"' << c.code << '"';
}

struct LabelRow {
  const char* code;
  MenuLabels labels;
};

// Expected texts as UTF-8 bytes, so the check does not depend on how this
// file's encoding is read.
TEST(LanguageTable, RowsHoldTheirTextsByteForByte) {
  // The English row lists eight texts and eight absent labels, and its two unlisted optional
  // fields are value-initialized. English therefore has none of the standard item labels, while
  // each other row listed here gives a text for every field.
  const std::vector<LabelRow> rows = {
      {"en",
       {"Close to Menu Bar", "Quit Nomlark", "Edit", "Window", "Close Window", "Open Nomlark", "Quit Nomlark",
        "Start at sign-in", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt}},
      {"de",
       {"In der Men\xc3\xbcleiste ablegen", "Nomlark beenden", "Bearbeiten", "Fenster", "Fenster schlie\xc3\x9f" "en",
        "Nomlark \xc3\xb6" "ffnen", "Nomlark beenden", "Bei der Anmeldung starten", "\xc3\x9c" "ber Nomlark", "Widerrufen", "Wiederholen",
        "Ausschneiden", "Kopieren", "Einsetzen", "Alles ausw\xc3\xa4hlen", "Im Dock ablegen", "L\xc3\xb6schen",
        "Emoji einf\xc3\xbcgen"}},
      {"ja",
       {"\xe3\x83\xa1\xe3\x83\x8b\xe3\x83\xa5\xe3\x83\xbc\xe3\x83\x90\xe3\x83\xbc\xe3\x81\xab\xe3\x81\x97\xe3\x81\xbe"
        "\xe3\x81\x86",
        "Nomlark\xe3\x82\x92\xe7\xb5\x82\xe4\xba\x86", "\xe7\xb7\xa8\xe9\x9b\x86",
        "\xe3\x82\xa6\xe3\x82\xa4\xe3\x83\xb3\xe3\x83\x89\xe3\x82\xa6",
        "\xe3\x82\xa6\xe3\x82\xa4\xe3\x83\xb3\xe3\x83\x89\xe3\x82\xa6\xe3\x82\x92\xe9\x96\x89\xe3\x81\x98\xe3\x82\x8b",
        "Nomlark\xe3\x82\x92\xe9\x96\x8b\xe3\x81\x8f", "Nomlark\xe3\x82\x92\xe7\xb5\x82\xe4\xba\x86",
        "\xe3\x82\xb5\xe3\x82\xa4\xe3\x83\xb3\xe3\x82\xa4\xe3\x83\xb3\xe6\x99\x82\xe3\x81\xab\xe8\xb5\xb7\xe5\x8b\x95",
        "Nomlark\xe3\x81\xab\xe3\x81\xa4\xe3\x81\x84\xe3\x81\xa6", "\xe5\x8f\x96\xe3\x82\x8a\xe6\xb6\x88\xe3\x81\x99",
        "\xe3\x82\x84\xe3\x82\x8a\xe7\x9b\xb4\xe3\x81\x99", "\xe3\x82\xab\xe3\x83\x83\xe3\x83\x88",
        "\xe3\x82\xb3\xe3\x83\x94\xe3\x83\xbc", "\xe3\x83\x9a\xe3\x83\xbc\xe3\x82\xb9\xe3\x83\x88",
        "\xe3\x81\x99\xe3\x81\xb9\xe3\x81\xa6\xe3\x82\x92\xe9\x81\xb8\xe6\x8a\x9e", "\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x86",
        "\xe5\x89\x8a\xe9\x99\xa4", "\xe7\xb5\xb5\xe6\x96\x87\xe5\xad\x97\xe3\x82\x92\xe6\x8c\xbf\xe5\x85\xa5"}},
      {"pl",
       {"Przenie\xc5\x9b na pasek menu", "Zako\xc5\x84" "cz Nomlark", "Edycja", "Okno", "Zamknij okno",
        "Otw\xc3\xb3rz Nomlark", "Zako\xc5\x84" "cz Nomlark", "Uruchamiaj po zalogowaniu", "Nomlark \xe2\x80\x93 informacje", "Cofnij",
        "Powt\xc3\xb3rz", "Wytnij", "Kopiuj", "Wklej", "Zaznacz wszystko", "Minimalizuj", "Usu\xc5\x84", "Wstaw emoji"}},
      {"th",
       {"\xe0\xb8\x9b\xe0\xb8\xb4\xe0\xb8\x94\xe0\xb9\x84\xe0\xb8\x9b\xe0\xb8\x97\xe0\xb8\xb5\xe0\xb9\x88\xe0\xb9\x81"
        "\xe0\xb8\x96\xe0\xb8\x9a\xe0\xb9\x80\xe0\xb8\xa1\xe0\xb8\x99\xe0\xb8\xb9",
        "\xe0\xb8\xad\xe0\xb8\xad\xe0\xb8\x81\xe0\xb8\x88\xe0\xb8\xb2\xe0\xb8\x81 Nomlark",
        "\xe0\xb9\x81\xe0\xb8\x81\xe0\xb9\x89\xe0\xb9\x84\xe0\xb8\x82",
        "\xe0\xb8\xab\xe0\xb8\x99\xe0\xb9\x89\xe0\xb8\xb2\xe0\xb8\x95\xe0\xb9\x88\xe0\xb8\xb2\xe0\xb8\x87",
        "\xe0\xb8\x9b\xe0\xb8\xb4\xe0\xb8\x94\xe0\xb8\xab\xe0\xb8\x99\xe0\xb9\x89\xe0\xb8\xb2\xe0\xb8\x95\xe0\xb9\x88"
        "\xe0\xb8\xb2\xe0\xb8\x87",
        "\xe0\xb9\x80\xe0\xb8\x9b\xe0\xb8\xb4\xe0\xb8\x94 Nomlark",
        "\xe0\xb8\xad\xe0\xb8\xad\xe0\xb8\x81\xe0\xb8\x88\xe0\xb8\xb2\xe0\xb8\x81 Nomlark",
        "\xe0\xb9\x80\xe0\xb8\x9b\xe0\xb8\xb4\xe0\xb8\x94\xe0\xb9\x80\xe0\xb8\xa1\xe0\xb8\xb7\xe0\xb9\x88\xe0\xb8\xad\xe0\xb8\xa5\xe0\xb8\x87\xe0\xb8\x8a\xe0\xb8\xb7\xe0\xb9\x88\xe0\xb8\xad\xe0\xb9\x80\xe0\xb8\x82\xe0\xb9\x89\xe0\xb8\xb2\xe0\xb9\x83\xe0\xb8\x8a\xe0\xb9\x89",
        "\xe0\xb9\x80\xe0\xb8\x81\xe0\xb8\xb5\xe0\xb9\x88\xe0\xb8\xa2\xe0\xb8\xa7\xe0\xb8\x81\xe0\xb8\xb1\xe0\xb8\x9a"
        " Nomlark",
        "\xe0\xb9\x80\xe0\xb8\xa5\xe0\xb8\xb4\xe0\xb8\x81\xe0\xb8\x97\xe0\xb8\xb3",
        "\xe0\xb8\x97\xe0\xb8\xb3\xe0\xb8\x8b\xe0\xb9\x89\xe0\xb8\xb3", "\xe0\xb8\x95\xe0\xb8\xb1\xe0\xb8\x94",
        "\xe0\xb8\x84\xe0\xb8\xb1\xe0\xb8\x94\xe0\xb8\xa5\xe0\xb8\xad\xe0\xb8\x81", "\xe0\xb8\xa7\xe0\xb8\xb2\xe0\xb8\x87",
        "\xe0\xb9\x80\xe0\xb8\xa5\xe0\xb8\xb7\xe0\xb8\xad\xe0\xb8\x81\xe0\xb8\x97\xe0\xb8\xb1\xe0\xb9\x89\xe0\xb8\x87"
        "\xe0\xb8\xab\xe0\xb8\xa1\xe0\xb8\x94",
        "\xe0\xb8\xa2\xe0\xb9\x88\xe0\xb8\xad", "\xe0\xb8\xa5\xe0\xb8\x9a",
        "\xe0\xb9\x81\xe0\xb8\x97\xe0\xb8\xa3\xe0\xb8\x81\xe0\xb8\xad\xe0\xb8\xb5\xe0\xb9\x82\xe0\xb8\xa1\xe0\xb8\x88\xe0\xb8\xb4"}},
  };
  // Each code goes through language_row first, so a wrong code-to-row mapping fails here as well
  // as in the row test.
  for (const auto& row : rows) EXPECT_EQ(labels_for_row(language_row(row.code)), row.labels) << row.code;
}

TEST(LanguageTable, EveryOtherRowLabelsAllItsStandardItems) {
  // Rows 1 to 17 are every non-English row; row 0 is skipped because its standard labels are
  // absent.
  for (uint8_t row = 1; row < 18; ++row) {
    const MenuLabels& l = labels_for_row(row);
    // The ten standard labels are optional, so each must be present and non-empty. The eight texts
    // in the second loop are plain strings that only need to be non-empty.
    for (const auto* label : {&l.about, &l.undo, &l.redo, &l.cut, &l.copy, &l.paste, &l.select_all, &l.minimize,
                              &l.delete_selection, &l.insert_emoji}) {
      ASSERT_TRUE(label->has_value()) << int(row);
      EXPECT_FALSE((*label)->empty()) << int(row);
    }
    for (const auto* text :
         {&l.close_to_bar, &l.quit_app, &l.edit_menu, &l.window_menu, &l.close_window, &l.tray_open, &l.tray_quit,
          &l.start_at_sign_in}) {
      EXPECT_FALSE(text->empty()) << int(row);
    }
  }
}

// Throwing inside the lock holder's callback poisons the lock. with rethrows the exception, which
// EXPECT_THROW catches, and the cast discards with's result.
void poison(AppLanguage& language) {
  EXPECT_THROW((void)language.index.with([](uint8_t&) { throw std::runtime_error("holder failed"); }), std::runtime_error);
}

class AppLanguageSet : public ::testing::Test {
 protected:
  // SetUp installs the English application menu and tray, then seeds the MenuBar with web_items so
  // tray rebuilds have items to keep. Clearing the calls leaves each test with only its own shell
  // calls.
  void SetUp() override {
    ASSERT_TRUE(shell.set_app_menu(build_app_menu(current_labels(language))));
    ASSERT_TRUE(shell.create_tray(kTrayId, build_tray_menu(current_labels(language), {})));
    ASSERT_TRUE(menu_bar_update(shell, menu_bar, language, MenuBarState{"", std::nullopt, "", web_items}));
    shell.clear_calls();
  }

  // One enabled item and one item with id "-" and an empty label; the tray menu must still hold
  // both after a language switch.
  const std::vector<MenuBarItem> web_items{{"stats", "Stats", true}, {"-", "", true}};
  FakeShell shell;
  AppLanguage language;
  MenuBar menu_bar;
};

TEST_F(AppLanguageSet, SwitchesBothMenusAndKeepsTheWebItems) {
  ASSERT_TRUE(app_language_set(shell, language, menu_bar, "de"));

  const MenuLabels& german = labels_for_row(2);
  EXPECT_EQ(current_labels(language), german);
  EXPECT_EQ(shell.app_menu(), build_app_menu(german));
  EXPECT_EQ(shell.tray_menu(kTrayId), build_tray_menu(german, web_items));
  // The application menu is installed before the tray menu, and each is installed once.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"set_app_menu", "set_tray_menu main-tray"}));
}

TEST_F(AppLanguageSet, SameRowRebuildsNothing) {
  // Each of these codes maps to row 0, which the fixture already holds, so each call succeeds.
  for (const char* code : {"en", "EN", "", "pt-br"}) {
    ASSERT_TRUE(app_language_set(shell, language, menu_bar, code)) << code;
  }
  ASSERT_TRUE(app_language_set(shell, language, menu_bar, "de"));
  shell.clear_calls();
  // Setting row 2 a second time makes no shell call at all.
  ASSERT_TRUE(app_language_set(shell, language, menu_bar, "de"));
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(AppLanguageSet, BackToEnglishDropsTheStandardLabelsAgain) {
  ASSERT_TRUE(app_language_set(shell, language, menu_bar, "zh-Hant"));
  // Any unmatched code, here "xx", means row 0, so both menus go back to the English labels.
  ASSERT_TRUE(app_language_set(shell, language, menu_bar, "xx"));

  EXPECT_EQ(shell.app_menu(), build_app_menu(labels_for_row(0)));
  EXPECT_EQ(shell.tray_menu(kTrayId), build_tray_menu(labels_for_row(0), web_items));
  EXPECT_FALSE(current_labels(language).about.has_value());
}

TEST_F(AppLanguageSet, FailedInstallKeepsTheNewRowAndTheOldMenus) {
  const auto app_before = shell.app_menu();
  const auto tray_before = shell.tray_menu(kTrayId);
  // Makes the next set_app_menu fail with this message.
  shell.fail("set_app_menu", "menu refused");

  const Status status = app_language_set(shell, language, menu_bar, "fr");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "menu refused");
  EXPECT_EQ(shell.app_menu(), app_before);
  EXPECT_EQ(shell.tray_menu(kTrayId), tray_before);
  // The row for "fr" (6) is stored even though neither menu changed.
  EXPECT_EQ(current_labels(language), labels_for_row(6));

  // The row is already stored, so the same code rebuilds nothing.
  shell.clear_calls();
  EXPECT_TRUE(app_language_set(shell, language, menu_bar, "fr"));
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(AppLanguageSet, TrayInstallFailureIsTheCommandsError) {
  shell.fail("set_tray_menu", "tray gone");
  const Status status = app_language_set(shell, language, menu_bar, "sv");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "tray gone");
  // The application menu was installed before the tray failed, and it stays installed; "sv" is row
  // 12.
  EXPECT_EQ(shell.app_menu(), build_app_menu(labels_for_row(12)));
}

TEST(AppLanguage, WithoutATrayOnlyTheApplicationMenuIsInstalled) {
  FakeShell shell;
  AppLanguage language;
  // This shell has no tray, so the tray install is skipped rather than failing.
  MenuBar menu_bar;
  ASSERT_TRUE(app_language_set(shell, language, menu_bar, "ko"));
  EXPECT_EQ(shell.app_menu(), build_app_menu(labels_for_row(4)));
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"set_app_menu"});
}

TEST(AppLanguage, PoisonedLockFailsTheCommandAndFallsBackToEnglish) {
  FakeShell shell;
  AppLanguage language;
  MenuBar menu_bar;
  ASSERT_TRUE(app_language_set(shell, language, menu_bar, "ja"));
  shell.clear_calls();
  // Row 3 was stored for "ja" before the lock is poisoned.
  poison(language);

  const Status status = app_language_set(shell, language, menu_bar, "de");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(shell.calls().empty());
  // With the lock poisoned, current_labels ignores the stored row and returns row 0's labels.
  // app_language_set fails before touching the shell.
  EXPECT_EQ(current_labels(language), labels_for_row(0));
}

}  // namespace
}  // namespace nomlark::menus
