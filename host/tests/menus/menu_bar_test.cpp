/*
 * Tests the menu bar pipeline. parse_menu_bar_state turns page JSON into a MenuBarState.
 * menu_bar_update stores that state in the MenuBar, installs the tray menu when the items change,
 * and then sets the tooltip. The countdown helpers turn a target time into text and into the delay
 * until that text next changes. The fixtures use a fake shell whose posted work runs only when the
 * test calls run_posted, and a MenuBar whose clock reads an atomic the test advances. The ticker
 * thread reads that clock, posts tooltip refreshes and sleeps until the shown second changes or a
 * new state wakes it.
 */
#include "menus/menu_bar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>

#include "platform/fake_shell.h"

namespace nomlark::menus {
namespace {

using platform::FakeShell;

// Milliseconds; the tests give countdown targets as offsets from this fixed now.
constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct CountdownCase {
  int64_t target;
  int64_t now;
  const char* text;
};

TEST(CountdownText, RoundsUpToWholeSecondsAndSwitchesToHoursAtOneHour) {
  // The remaining time is rounded up to whole seconds: 1'001 ms shows 0:02, and 3'599'001 ms
  // becomes 3'600 s, which crosses into the hour format as 1:00:00. Hours do not wrap into days,
  // so 97'389 s shows as 27 h, 3 min and 9 s.
  const std::vector<CountdownCase> cases = {
      {kNow + 1, kNow, "0:01"},
      {kNow, kNow, "0:00"},
      {kNow - 5'000, kNow, "0:00"},
      {kNow + 999, kNow, "0:01"},
      {kNow + 1'000, kNow, "0:01"},
      {kNow + 1'001, kNow, "0:02"},
      {kNow + 90'000, kNow, "1:30"},
      {kNow + 245'000, kNow, "4:05"},
      {kNow + 3'599'000, kNow, "59:59"},
      {kNow + 3'599'001, kNow, "1:00:00"},
      {kNow + 3'600'000, kNow, "1:00:00"},
      {kNow + 97'389'000, kNow, "27:03:09"},
      {kNow + 100'000'000, kNow, "27:46:40"},
      // Targets from the page can be any 64-bit value: no overflow either way.
      {kMax, 0, "2562047788015:12:55"},
      {kMax, kMin, "2562047788015:12:55"},
      {kMin, kNow, "0:00"},
      {kMin, kMax, "0:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(countdown_text(c.target, c.now), c.text) << c.target << " - " << c.now;
  }
}

struct TooltipCase {
  MenuBarState state;
  const char* text;
};

TEST(TooltipText, JoinsTrimsAndFallsBackToTheProductName) {
  // The tooltip is the prefix, the countdown text and the suffix joined without separators, then
  // trimmed only at the ends. For example, 90'000 ms ahead gives "Feed " + "1:30" + " min". When
  // nothing is left after trimming, the text falls back to "Nomlark".
  const std::vector<TooltipCase> cases = {
      {{"Feed ", kNow + 90'000, " min", {}}, "Feed 1:30 min"},
      {{"Feed ", kNow - 1, " min", {}}, "Feed 0:00 min"},
      {{"", kNow + 61'000, "", {}}, "1:01"},
      {{"Focus  done", std::nullopt, "", {}}, "Focus  done"},
      {{}, "Nomlark"},
      {{"   ", std::nullopt, "", {}}, "Nomlark"},
      {{" \t\n", std::nullopt, "\r\v\f", {}}, "Nomlark"},
      // No-break, ogham, en quad, narrow no-break, ideographic, next-line and line separator.
      {{"\xc2\xa0\xe1\x9a\x80\xe2\x80\x80" "Feed", std::nullopt, "\xe2\x80\xaf\xe3\x80\x80\xc2\x85\xe2\x80\xa8", {}},
       "Feed"},
      // Zero-width space and BOM are not white space, and inner spaces stay.
      {{"\xe2\x80\x8b" "Feed", std::nullopt, " \xef\xbb\xbf", {}}, "\xe2\x80\x8b" "Feed \xef\xbb\xbf"},
      {{"\xc3\xa0 ", std::nullopt, " \xe3\x81\x82", {}}, "\xc3\xa0  \xe3\x81\x82"},
      // An overlong encoding of a space is not a space.
      {{"\xe0\x80\xa0" "A", std::nullopt, "\xc0\xa0", {}}, "\xe0\x80\xa0" "A\xc0\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(tooltip_text(c.state, kNow), c.text) << c.state.prefix;
}

struct ParseCase {
  const char* json;
  MenuBarState state;
};

TEST(ParseMenuBarState, AcceptsWithDefaultsAndIgnoresUnknownMembers) {
  // Absent members take defaults: empty texts, no countdown, and items enabled unless they say
  // false. null counts as absent only for countdownTo. Unknown members, and members spelled with
  // other letter case such as "Prefix", are skipped.
  const std::vector<ParseCase> cases = {
      {R"({})", {}},
      {R"({"prefix":"Feed ","countdownTo":1700000090000,"suffix":" min","items":[]})",
       {"Feed ", 1'700'000'090'000, " min", {}}},
      {R"({"countdownTo":null})", {}},
      {R"({"countdownTo":-5})", {"", -5, "", {}}},
      {R"({"countdownTo":9223372036854775807})", {"", kMax, "", {}}},
      {R"({"countdownTo":-9223372036854775808})", {"", kMin, "", {}}},
      {R"({"items":[{"id":"stats","label":"Stats"},{"id":"-","label":"","enabled":false,"icon":"x"}]})",
       {"", std::nullopt, "", {{"stats", "Stats", true}, {"-", "", false}}}},
      {R"({"prefix":"a","extra":{"deep":[1,null]},"Prefix":5})", {"a", std::nullopt, "", {}}},
  };
  for (const auto& c : cases) {
    auto state = parse_menu_bar_state(Json::parse(c.json));
    ASSERT_TRUE(state) << c.json << ": " << state.error();
    EXPECT_EQ(*state, c.state) << c.json;
  }
}

struct RejectCase {
  const char* json;
  const char* reason;
};

TEST(ParseMenuBarState, RejectsWithTheReadersReason) {
  // countdownTo must be a JSON integer within the signed 64-bit range. A float is refused even
  // when it is whole, and 9223372036854775808 is one past the maximum. The reason strings are
  // compared whole.
  const std::vector<RejectCase> cases = {
      {R"(5)", "invalid type: integer `5`, expected struct MenuBarState"},
      {R"(null)", "invalid type: null, expected struct MenuBarState"},
      {R"("state")", R"(invalid type: string "state", expected struct MenuBarState)"},
      {R"({"prefix":null})", "invalid type: null, expected a string"},
      {R"({"suffix":7})", "invalid type: integer `7`, expected a string"},
      {R"({"countdownTo":1.5e12})", "invalid type: floating point `1500000000000.0`, expected i64"},
      {R"({"countdownTo":1000.0})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"countdownTo":"1000"})", R"(invalid type: string "1000", expected i64)"},
      {R"({"countdownTo":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"items":null})", "invalid type: null, expected a sequence"},
      {R"({"items":{"id":"a","label":"b"}})", "invalid type: map, expected a sequence"},
      {R"({"items":["stats"]})", R"(invalid type: string "stats", expected struct MenuBarItem)"},
      {R"({"items":[{"id":"stats"}]})", "missing field `label`"},
      {R"({"items":[{"label":"Stats"}]})", "missing field `id`"},
      {R"({"items":[{"id":null,"label":"Stats"}]})", "invalid type: null, expected a string"},
      {R"({"items":[{"id":"a","label":"b"},{"id":"c","label":null}]})", "invalid type: null, expected a string"},
      {R"({"items":[{"id":"a","label":"b","enabled":null}]})", "invalid type: null, expected a boolean"},
      {R"({"items":[{"id":"a","label":"b","enabled":1}]})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto state = parse_menu_bar_state(Json::parse(c.json));
    ASSERT_FALSE(state) << c.json;
    EXPECT_EQ(state.error(), c.reason) << c.json;
  }
}

// A shell with the tray in place and a clock the test moves.
class MenuBarUpdate : public ::testing::Test {
 protected:
  // The tray exists with English labels and no web items, and no tooltip has been set, so
  // tooltip() starts as nullopt.
  void SetUp() override {
    ASSERT_TRUE(shell.create_tray(kTrayId, build_tray_menu(current_labels(language), {})));
    shell.clear_calls();
  }

  // A parse error returns before menu_bar_update, so a rejected state never reaches the MenuBar or
  // the shell.
  Status update(const char* json) {
    auto state = parse_menu_bar_state(Json::parse(json));
    if (!state) return state.err();
    return menu_bar_update(shell, *menu_bar, language, std::move(*state));
  }

  std::optional<std::string> tooltip() const { return shell.tray_tooltip(kTrayId); }

  std::atomic<int64_t> now{kNow};
  FakeShell shell;
  AppLanguage language;
  // The clock reads now, which is declared earlier and so is built first. The MenuBar sits in a
  // shared_ptr because countdown_tick and the ticker thread are given the pointer itself.
  std::shared_ptr<MenuBar> menu_bar = std::make_shared<MenuBar>([this] { return now.load(); });
};

TEST_F(MenuBarUpdate, TooltipCountsDownFromTheStoredState) {
  ASSERT_TRUE(update(R"({"prefix":"Feed ","countdownTo":1700000090000,"suffix":" min"})"));
  EXPECT_EQ(tooltip(), "Feed 1:30 min");

  // One second later 89'000 ms remain, shown as 1:29. After 200 more seconds the target has passed
  // and the text stays at 0:00.
  now += 1'000;
  refresh_tray_tooltip(shell, *menu_bar);
  EXPECT_EQ(tooltip(), "Feed 1:29 min");

  now += 200'000;
  refresh_tray_tooltip(shell, *menu_bar);
  EXPECT_EQ(tooltip(), "Feed 0:00 min");
}

TEST_F(MenuBarUpdate, TextChangesAloneLeaveTheTrayMenuUntouched) {
  ASSERT_TRUE(update(R"({"prefix":"A","items":[{"id":"stats","label":"Stats"}]})"));
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"set_tray_menu main-tray", "set_tray_tooltip main-tray"}));
  EXPECT_EQ(shell.tray_menu(kTrayId), build_tray_menu(labels_for_row(0), {{"stats", "Stats", true}}));

  shell.clear_calls();
  // Only the texts change here, because the items equal the stored ones once enabled defaults to
  // true, so only the tooltip is set. With 5'000 ms ahead and no suffix, the tooltip reads
  // "B0:05".
  ASSERT_TRUE(update(R"({"prefix":"B","countdownTo":1700000005000,"items":[{"id":"stats","label":"Stats","enabled":true}]})"));
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"set_tray_tooltip main-tray"});
  EXPECT_EQ(tooltip(), "B0:05");
}

TEST_F(MenuBarUpdate, AnyItemFieldOrOrderChangeRebuildsTheTrayMenu) {
  const char* base = R"({"items":[{"id":"a","label":"A"},{"id":"b","label":"B"}]})";
  const std::vector<const char*> changes = {
      R"({"items":[{"id":"a","label":"A","enabled":false},{"id":"b","label":"B"}]})",
      R"({"items":[{"id":"a","label":"A!"},{"id":"b","label":"B"}]})",
      R"({"items":[{"id":"a","label":"A"},{"id":"c","label":"B"}]})",
      R"({"items":[{"id":"b","label":"B"},{"id":"a","label":"A"}]})",
      R"({"items":[{"id":"a","label":"A"}]})",
      R"({"items":[{"id":"a","label":"A"},{"id":"b","label":"B"},{"id":"-","label":""}]})",
      R"({})",
  };
  // Each round first restores the base items, so every change is measured against the same two
  // items. The empty object counts as a change because its item list is empty.
  for (const char* change : changes) {
    ASSERT_TRUE(update(base));
    shell.clear_calls();
    ASSERT_TRUE(update(change));
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"set_tray_menu main-tray", "set_tray_tooltip main-tray"}))
        << change;
    auto expected = parse_menu_bar_state(Json::parse(change));
    EXPECT_EQ(shell.tray_menu(kTrayId), build_tray_menu(labels_for_row(0), expected->items)) << change;
  }
}

TEST_F(MenuBarUpdate, EmptyStateShowsTheProductName) {
  ASSERT_TRUE(update(R"({"prefix":"x","countdownTo":1700000001000})"));
  // A null countdownTo clears the stored countdown instead of keeping the previous one.
  ASSERT_TRUE(update(R"({"countdownTo":null})"));
  EXPECT_EQ(tooltip(), "Nomlark");
  EXPECT_EQ(menu_bar->state.copy()->countdown_to, std::nullopt);
}

TEST_F(MenuBarUpdate, RejectedStateKeepsThePreviousOne) {
  ASSERT_TRUE(update(R"({"prefix":"Kept","items":[{"id":"stats","label":"Stats"}]})"));
  const MenuBarState before = *menu_bar->state.copy();
  shell.clear_calls();

  // The item lacks label, so parsing fails and the stored state, the tray and the tooltip all stay
  // as they were.
  const Status status = update(R"({"prefix":"New","items":[{"id":"stats"}]})");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "missing field `label`");
  EXPECT_EQ(*menu_bar->state.copy(), before);
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_EQ(tooltip(), "Kept");
}

TEST_F(MenuBarUpdate, TrayMenuFailureStoresTheStateButSkipsTheTooltip) {
  shell.fail("set_tray_menu", "menu refused");
  const Status status = update(R"({"prefix":"New","items":[{"id":"a","label":"A"}]})");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "menu refused");
  EXPECT_EQ(menu_bar->state.copy()->prefix, "New");
  // The state is stored before the tray menu install. When that install fails the tooltip step
  // never runs, so the tooltip is still unset from SetUp.
  EXPECT_EQ(tooltip(), std::nullopt);
}

TEST_F(MenuBarUpdate, TooltipFailureIsIgnored) {
  shell.fail("set_tray_tooltip", "no tooltips here");
  EXPECT_TRUE(update(R"({"prefix":"A"})"));
}

TEST(MenuBarWithoutTray, StoresTheStateAndTouchesNoTray) {
  FakeShell shell;
  AppLanguage language;
  // No tray exists in this shell, so both update and rebuild succeed without any shell call, and
  // the state is still stored.
  MenuBar menu_bar;
  ASSERT_TRUE(menu_bar_update(shell, menu_bar, language, MenuBarState{"A", 1, "", {{"a", "A", true}}}));
  EXPECT_EQ(menu_bar.state.copy()->prefix, "A");
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_TRUE(rebuild_tray_menu(shell, menu_bar, language));
  EXPECT_TRUE(shell.calls().empty());
}

TEST_F(MenuBarUpdate, RebuildUsesTheStoredItemsAndTheCurrentRow) {
  ASSERT_TRUE(update(R"({"items":[{"id":"stats","label":"Stats"}]})"));
  // Writes row 14 straight into the language lock, bypassing app_language_set, so nothing is
  // rebuilt until rebuild_tray_menu is called.
  ASSERT_TRUE(language.index.with([](uint8_t& row) { row = 14; }));
  ASSERT_TRUE(rebuild_tray_menu(shell, *menu_bar, language));
  EXPECT_EQ(shell.tray_menu(kTrayId), build_tray_menu(labels_for_row(14), {{"stats", "Stats", true}}));
}

void poison(MenuBar& menu_bar) {
  // Poisons the state lock by throwing inside its holder; with must rethrow the exception for
  // EXPECT_THROW to pass.
  EXPECT_THROW((void)menu_bar.state.with([](MenuBarState&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
}

TEST_F(MenuBarUpdate, PoisonedLockFailsUpdatesAndSilencesTheTooltip) {
  ASSERT_TRUE(update(R"({"prefix":"Before","countdownTo":1700000090000,"items":[{"id":"a","label":"A"}]})"));
  shell.clear_calls();
  poison(*menu_bar);

  const Status status = update(R"({"prefix":"After"})");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "poisoned lock: another task failed inside");

  // With the state lock poisoned, refresh and tick change nothing and post nothing. The tooltip
  // keeps the text set earlier, computed at kNow with 90 s left.
  refresh_tray_tooltip(shell, *menu_bar);
  EXPECT_FALSE(countdown_tick(shell, menu_bar));
  EXPECT_EQ(shell.run_posted(), 0);
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_EQ(tooltip(), "Before1:30");

  // The tray menu falls back to no web items.
  ASSERT_TRUE(rebuild_tray_menu(shell, *menu_bar, language));
  EXPECT_EQ(shell.tray_menu(kTrayId), build_tray_menu(labels_for_row(0), {}));
}

TEST_F(MenuBarUpdate, TickPostsARefreshOnlyWhileACountdownIsSet) {
  ASSERT_TRUE(update(R"({"prefix":"Idle"})"));
  shell.clear_calls();
  EXPECT_FALSE(countdown_tick(shell, menu_bar));
  EXPECT_EQ(shell.run_posted(), 0);
  EXPECT_TRUE(shell.calls().empty());

  ASSERT_TRUE(update(R"({"prefix":"Feed ","countdownTo":1700000090000})"));
  now += 2'000;
  EXPECT_TRUE(countdown_tick(shell, menu_bar));
  // The tooltip changes only on the main thread, when the posted work runs.
  EXPECT_EQ(tooltip(), "Feed 1:30");
  // The posted work reads the clock again: 88'000 ms are left, which shows 1:28.
  EXPECT_EQ(shell.run_posted(), 1);
  EXPECT_EQ(tooltip(), "Feed 1:28");
}

struct NextChangeCase {
  std::optional<int64_t> target;
  int64_t now;
  std::optional<int64_t> in_ms;
};

TEST(NextCountdownChange, ComesWhenTheShownSecondChangesAndNeverWithoutACountdown) {
  // The delay lasts until the remaining time drops to the next lower whole second. With 90'001 ms
  // left the text shows 1:31 and turns to 1:30 in 1 ms, while exactly 90'000 ms waits a full
  // 1'000. The 615 in the last case is the remainder modulo 1'000 of the full gap from kMin to
  // kMax.
  const std::vector<NextChangeCase> cases = {
      {std::nullopt, kNow, std::nullopt},
      {kNow + 90'000, kNow, 1'000},
      {kNow + 90'001, kNow, 1},
      {kNow + 89'999, kNow, 999},
      {kNow + 250, kNow, 250},
      // At 0:00 the text stays as it is.
      {kNow, kNow, std::nullopt},
      {kNow - 1, kNow, std::nullopt},
      {kMin, kNow, std::nullopt},
      {kMax, kMin, 615},
  };
  for (const auto& c : cases) {
    const MenuBarState state{"", c.target, "", {}};
    EXPECT_EQ(next_countdown_change_ms(state, c.now), c.in_ms) << c.target.value_or(-1) << " - " << c.now;
  }
}

class CountdownTicker : public MenuBarUpdate {
 protected:
  CountdownTicker() {
    // Replaces the base fixture's MenuBar with one whose clock also counts its reads, so a test
    // can tell how often the ticker wakes.
    menu_bar = std::make_shared<MenuBar>([this] {
      ++clock_reads;
      return now.load();
    });
  }

  // The thread gets the shell by reference and its own copy of the shared MenuBar pointer.
  void start() { ticker = std::jthread(run_countdown_ticker, std::ref(shell), menu_bar); }

  void TearDown() override {
    // Stops and joins the ticker before draining what is left posted, so no new work is posted
    // while the queue runs.
    ticker.request_stop();
    if (ticker.joinable()) ticker.join();
    shell.run_posted();
  }

  // Runs what the ticker posts until the tooltip reads `text` or 10 s pass.
  std::optional<std::string> wait_for_tooltip(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Posted work runs only through run_posted on this thread, so the loop must keep draining it.
    // Returning the last tooltip lets a timeout fail with the text actually shown.
    while (tooltip() != text && std::chrono::steady_clock::now() < deadline) {
      shell.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return tooltip();
  }

  // Each pass of the ticker's loop reads the clock once.
  std::atomic<int> clock_reads{0};
  std::jthread ticker;
};

TEST_F(CountdownTicker, KeepsTheCountdownLiveUntilStopped) {
  // 1 ms past a whole second: each shown second changes 1 ms of the test's
  // clock from now, so the ticker comes back at once.
  ASSERT_TRUE(update(R"({"prefix":"Feed ","countdownTo":1700000090001,"suffix":" min"})"));
  start();
  // At kNow + 1'000, 89'001 ms remain, rounded up to 90 s (1:30). At kNow + 2'000, 88'001 ms
  // remain, which shows 1:29.
  now += 1'000;
  EXPECT_EQ(wait_for_tooltip("Feed 1:30 min"), "Feed 1:30 min");
  now += 1'000;
  EXPECT_EQ(wait_for_tooltip("Feed 1:29 min"), "Feed 1:29 min");
}

TEST_F(CountdownTicker, SleepsWithoutACountdownAndWakesWhenOneIsSet) {
  ASSERT_TRUE(update(R"({"prefix":"Idle"})"));
  // Resetting after update leaves only the ticker's reads in the count.
  clock_reads = 0;
  start();
  // Longer than a second: a ticker that looked every second would have come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1'300));
  // One read in 1.3 s: with no countdown, the ticker read the clock once and then slept.
  EXPECT_EQ(clock_reads.load(), 1);
  EXPECT_EQ(shell.run_posted(), 0);

  ASSERT_TRUE(update(R"({"prefix":"Feed ","countdownTo":1700000090001})"));
  now += 1'000;
  EXPECT_EQ(wait_for_tooltip("Feed 1:30"), "Feed 1:30");

  // Over again: back to sleep until the next change.
  ASSERT_TRUE(update(R"({"prefix":"Idle"})"));
  shell.run_posted();
  const int reads = clock_reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1'300));
  // The one extra read allowed here covers the pass that sees the cleared countdown before the
  // ticker sleeps again.
  EXPECT_LE(clock_reads.load(), reads + 1);
  EXPECT_EQ(tooltip(), "Idle");
}

}  // namespace
}  // namespace nomlark::menus
