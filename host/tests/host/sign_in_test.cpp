/*
 * Checks the start-at-sign-in feature. It covers the menu item's mark and its toggle against a
 * FakeAutostart, the item's place in the application menu for every label row, and how
 * settle_sign_in_window puts away a main window that was created hidden. It also checks which
 * command lines count as a launch at sign-in. The mark and the toggle both read the system's state
 * each time instead of a copy kept by the host, so a change made in the desktop's settings shows
 * up at once.
 */
#include "host/sign_in.h"

#include <gtest/gtest.h>

#include "core/embedded_build.h"
#include "host/setup.h"
#include "menus/menus.h"
#include "platform/fake_shell.h"
#include "support/temp_dir.h"

namespace nomlark::host {
namespace {

using platform::FakeAutostart;
using platform::FakeShell;

// Each toggle reads the system and writes the opposite; the three toggles, including the one after
// the outside change, give three writes.
TEST(StartAtSignIn, TheItemTurnsTheSystemsStateAroundAndItsMarkIsTheSystemsAnswer) {
  FakeAutostart system;
  EXPECT_EQ(start_at_sign_in_mark(system), false);
  toggle_start_at_sign_in(system);
  EXPECT_TRUE(system.on);
  EXPECT_EQ(start_at_sign_in_mark(system), true);
  // Changed behind the host's back (the desktop's settings): the mark
  // follows, and the item turns the system's state around, not its own.
  system.on = false;
  EXPECT_EQ(start_at_sign_in_mark(system), false);
  toggle_start_at_sign_in(system);
  EXPECT_TRUE(system.on);
  toggle_start_at_sign_in(system);
  EXPECT_FALSE(system.on);
  EXPECT_EQ(system.writes, 3);
}

TEST(StartAtSignIn, AnUnreadableSystemLeavesTheMarkAndTheEntryAlone) {
  FakeAutostart system;
  system.on = true;
  system.error = "access denied";
  // A failed read gives no mark, and the toggle then writes nothing rather than guess the state.
  EXPECT_EQ(start_at_sign_in_mark(system), std::nullopt);
  toggle_start_at_sign_in(system);
  EXPECT_EQ(system.writes, 0);
  // Once the error is cleared, the entry reads as still on.
  system.error.reset();
  EXPECT_TRUE(system.on);
}

TEST(StartAtSignIn, TheApplicationMenuHoldsTheCheckItemAboveQuitInEveryLanguage) {
  // Each of the label rows 0 to 17 is built into a menu whose first entry is the application
  // submenu.
  for (uint8_t row = 0; row < 18; ++row) {
    const auto& labels = menus::labels_for_row(row);
    const auto menu = menus::build_app_menu(labels);
    const auto& app = std::get<platform::Submenu>(menu.entries.at(0));
    const auto& entries = app.entries;
    ASSERT_GE(entries.size(), 3u);
    const auto& quit = std::get<platform::MenuItem>(entries.back());
    EXPECT_EQ(quit.id, "quit");
    // The check item sits third from the end, two places above quit.
    const auto& item = std::get<platform::MenuItem>(entries.at(entries.size() - 3));
    EXPECT_EQ(item.id, menus::kStartAtSignIn);
    EXPECT_TRUE(item.checkable);
    EXPECT_EQ(item.label, labels.start_at_sign_in);
    EXPECT_FALSE(item.label.empty()) << int(row);
  }
}

struct SignInWindowCase {
  const char* name;
  bool tray_shown;
  bool visible;
  bool minimized;
};

TEST(SignInWindow, StaysHiddenInTheTrayOrIsMinimizedWhereThereIsNone) {
  const SignInWindowCase cases[] = {
      {"a tray is shown: hidden in it", true, false, false},
      {"no tray: minimized, so the user still finds it", false, true, true},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_tray(menus::kTrayId, {}));
    shell.set_tray_visible(menus::kTrayId, c.tray_shown);
    ASSERT_TRUE(shell.create_window(main_window_options(47630, true)));
    EXPECT_FALSE(shell.window("main")->visible) << c.name;
    EXPECT_FALSE(shell.window("main")->focused) << c.name;
    // Settling hides main into a shown tray, or, with none shown, leaves it visible and minimized.
    settle_sign_in_window(shell);
    EXPECT_EQ(shell.window("main")->visible, c.visible) << c.name;
    EXPECT_EQ(shell.window("main")->minimized, c.minimized) << c.name;
  }
}

TEST(SignInWindow, StartedByTheUserTheWindowShowsAsBefore) {
  EXPECT_TRUE(main_window_options(47630).visible);
  EXPECT_TRUE(main_window_options(47630, false).visible);
  EXPECT_FALSE(main_window_options(47630, true).visible);
}

TEST(SignInArgument, OnlyTheAutostartEntrysOneArgumentCounts) {
  const struct {
    std::vector<const char*> argv;
    bool at_sign_in;
  } cases[] = {
      {{"nomlark"}, false},
      {{"nomlark", "--autostart"}, true},
      {{"nomlark", "--autostart", "x"}, false},
      {{"nomlark", "--AUTOSTART"}, false},
      {{"nomlark", "--autostart="}, false},
      {{"nomlark", "x"}, false},
  };
  // Only exactly one argument spelled --autostart counts; an extra argument, another case or a
  // trailing = does not.
  for (const auto& c : cases) {
    EXPECT_EQ(autostart::started_at_sign_in(static_cast<int>(c.argv.size()), c.argv.data()), c.at_sign_in)
        << c.argv.size() << " " << c.argv.back();
  }
}

}  // namespace
}  // namespace nomlark::host
