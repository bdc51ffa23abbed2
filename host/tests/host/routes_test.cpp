/*
 * Drives the host's routing functions against a FakeShell and checks what each one leaves behind.
 * route_menu_event handles menu identifiers, route_instance_request handles requests from later
 * launches, and route_window_event handles close, placement, notification and refused-navigation
 * events of host windows. A case sets main's starting state with set_window, routes one event,
 * then reads back the window state, the emitted events, the recorded calls and the exit code. The
 * WindowRoute fixture gives a real App a temporary data directory while the shell and OS stay
 * fake. Throughout, whether a tray exists and is shown decides if putting main away hides it or
 * minimizes it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/embedded_build.h"
#include "host/app.h"
#include "host/routes.h"
#include "host/setup.h"
#include "platform/fake_shell.h"
#include "support/temp_dir.h"

namespace nomlark::host {
namespace {

using platform::FakeShell;

// One menu identifier with its expected effects: a payload means exactly one menu-bar-action
// event, otherwise none may be emitted; shows_main and hides_main say which way main's visibility
// must move.
struct MenuCase {
  std::string id;
  std::optional<std::string> payload;  // "menu-bar-action" payload, if emitted
  bool shows_main;
  bool hides_main;
};

TEST(MenuEventRoute, ActsOnEveryIdentifier) {
  // An app: prefix emits the rest of the identifier as payload, even an empty rest, and a rest
  // starting with open also shows main, as the app:opens and app:open-stats rows show. The prefix
  // is matched case-sensitively, so App:open does nothing, and about or the empty string change
  // nothing.
  const MenuCase cases[] = {
      {"close-to-bar", std::nullopt, false, true},
      {"close-window", std::nullopt, false, true},
      {"open", std::nullopt, true, false},
      {"app:pause", "pause", false, false},
      {"app:stats", "stats", false, false},
      {"app:open-stats", "open-stats", true, false},
      {"app:opens", "opens", true, false},
      {"app:open", "open", true, false},
      {"app:", "", false, false},
      {"App:open", std::nullopt, false, false},
      {"about", std::nullopt, false, false},
      {"", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    ASSERT_TRUE(shell.create_tray("main-tray", {}));
    platform::FakeWindow main;
    // Main starts hidden when the case expects it shown and visible otherwise, so both a show and
    // a hide change something the checks can see.
    main.visible = !c.shows_main;
    shell.set_window("main", main);
    route_menu_event(shell, c.id);
    const auto events = shell.emitted();
    if (c.payload) {
      ASSERT_EQ(events.size(), 1u) << c.id;
      EXPECT_EQ(events[0].event, "menu-bar-action");
      EXPECT_EQ(events[0].payload, *c.payload) << c.id;
      EXPECT_FALSE(events[0].label) << "sent to every window";
    } else {
      EXPECT_TRUE(events.empty()) << c.id;
    }
    const auto w = *shell.window("main");
    if (c.shows_main) {
      EXPECT_TRUE(w.visible && w.focused) << c.id;
    } else if (c.hides_main) {
      EXPECT_FALSE(w.visible) << c.id;
    } else {
      // Cases that neither show nor hide must leave visibility exactly as it was set.
      EXPECT_EQ(w.visible, main.visible) << c.id;
    }
    // No identifier in the table is quit, so none of them may set an exit code.
    EXPECT_FALSE(shell.exit_code()) << c.id;
  }
}

// Without a tray on the desktop a hidden window could never come back: every
// way of putting main away minimizes it instead, and quit stays in the menu.
TEST(MenuEventRoute, WithoutAVisibleTrayMainIsMinimizedNotHidden) {
  struct Desktop {
    const char* name;
    bool tray;          // a tray was created at all
    bool tray_visible;  // and the desktop shows it
    bool hidden;
  };
  // Only the first row ends with main hidden; a tray that exists but is not shown is treated like
  // no tray at all.
  const Desktop desktops[] = {
      {"tray shown", true, true, true},
      {"tray created, nothing shows it", true, false, false},
      {"no tray", false, false, false},
  };
  for (const auto& d : desktops) {
    for (const char* id : {"close-to-bar", "close-window"}) {
      FakeShell shell;
      if (d.tray) {
        ASSERT_TRUE(shell.create_tray("main-tray", {}));
      }
      // Called even in the no-tray row; only the first row leaves a tray that the desktop shows.
      shell.set_tray_visible("main-tray", d.tray_visible);
      platform::FakeWindow main;
      main.focused = true;
      shell.set_window("main", main);
      route_menu_event(shell, id);
      const auto w = *shell.window("main");
      EXPECT_EQ(w.visible, !d.hidden) << d.name << " " << id;
      EXPECT_EQ(w.minimized, !d.hidden) << d.name << " " << id;
      // Main loses focus whichever way it is put away.
      EXPECT_FALSE(w.focused) << d.name << " " << id;
    }
  }

  // With no tray at all, close-window minimizes main; open must then un-minimize and focus it, and
  // quit must exit with zero.
  FakeShell shell;
  shell.set_window("main", {});
  route_menu_event(shell, "close-window");
  route_menu_event(shell, "open");
  EXPECT_TRUE(shell.window("main")->visible && shell.window("main")->focused);
  EXPECT_FALSE(shell.window("main")->minimized);
  route_menu_event(shell, "quit");
  EXPECT_EQ(shell.exit_code(), 0);
}

// A later launch's requests: "show" brings main back however it was put
// away, "quit" is the Quit item's.
TEST(InstanceRequestRoute, ShowBringsMainBackFromTheTrayOrTheTaskbarAndQuitExitsWithZero) {
  const struct {
    const char* name;
    bool visible;
    bool minimized;
    bool focus_refused;  // Windows' activation does not un-minimize; a refused one does nothing
  } states[] = {
      {"hidden", false, false, false},
      {"minimized", true, true, false},
      {"minimized, focus refused", true, true, true},
      {"behind others", true, false, false},
  };
  for (const auto& state : states) {
    FakeShell shell;
    platform::FakeWindow main;
    main.visible = state.visible;
    main.minimized = state.minimized;
    shell.set_window("main", main);
    // With focus failing, main must still end visible and un-minimized, so showing and
    // un-minimizing cannot depend on a successful focus; only the focused flag differs.
    if (state.focus_refused) shell.fail("focus");
    route_instance_request(shell, platform::InstanceRequest::Show);
    const auto w = *shell.window("main");
    EXPECT_TRUE(w.visible && !w.minimized) << state.name;
    EXPECT_EQ(w.focused, !state.focus_refused) << state.name;
    EXPECT_FALSE(shell.exit_code()) << state.name;
  }

  FakeShell empty;  // a request that arrives before main exists
  route_instance_request(empty, platform::InstanceRequest::Show);
  // Show with no main window changes nothing and never exits, while Quit still exits with zero.
  EXPECT_FALSE(empty.exit_code());
  route_instance_request(empty, platform::InstanceRequest::Quit);
  EXPECT_EQ(empty.exit_code(), 0);
}

TEST(MenuEventRoute, QuitExitsWithZeroAndFailuresToShowAreIgnored) {
  FakeShell shell;
  route_menu_event(shell, "quit");
  EXPECT_EQ(shell.exit_code(), 0);

  // Show and emit both fail, yet routing goes on: app:open-x tries to emit and to show, and open
  // still reaches focus as its last call, so a failed show does not stop the focus.
  FakeShell failing;
  failing.set_window("main", {});
  failing.fail("show");
  failing.fail("emit");
  route_menu_event(failing, "app:open-x");
  route_menu_event(failing, "open");
  EXPECT_EQ(failing.calls().back(), "focus main");
}

class WindowRoute : public ::testing::Test {
 protected:
  WindowRoute() {
    // The data directory and the temporary directory are the same TempDir.
    os.data_dir = data.path();
    os.temp = data.path();
    config.identifier = "com.zentiq.nomlark.desktop";
    config.version = "1.0.2+4";
  }
  testing::TempDir data;
  FakeShell shell;
  platform::FakeOs os;
  BuildConfig config;
};

TEST_F(WindowRoute, ClosingMainHidesItAndKeepsThePage) {
  App app(config, shell, os, embedded_build(), 47630);
  // The shell passes window events to route_window_event and returns its boolean from
  // send_window_event; main's close gives true, while other windows' closes give false and go
  // ahead.
  shell.on_window_event([&app](const platform::WindowEvent& e) { return route_window_event(app, e); });
  ASSERT_TRUE(shell.create_tray("main-tray", {}));
  ASSERT_TRUE(shell.create_window(main_window_options(47630)));
  EXPECT_TRUE(shell.send_window_event({"main", platform::CloseRequested{}}));
  ASSERT_TRUE(shell.window("main"));
  EXPECT_FALSE(shell.window("main")->visible);

  route_menu_event(shell, "open");
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->focused);
  // The same window came back: it was never recreated.
  const auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_window main"), 1);
}

TEST_F(WindowRoute, ClosingMainWithoutAVisibleTrayMinimizesIt) {
  App app(config, shell, os, embedded_build(), 47630);
  shell.on_window_event([&app](const platform::WindowEvent& e) { return route_window_event(app, e); });
  ASSERT_TRUE(shell.create_tray("main-tray", {}));
  // The tray exists but is not shown, so closing main must minimize it and leave it visible.
  shell.set_tray_visible("main-tray", false);
  ASSERT_TRUE(shell.create_window(main_window_options(47630)));
  EXPECT_TRUE(shell.send_window_event({"main", platform::CloseRequested{}}));
  ASSERT_TRUE(shell.window("main"));
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->minimized);

  // The panel comes back: the next close goes to the tray again.
  shell.set_tray_visible("main-tray", true);
  route_menu_event(shell, "open");
  // With the tray shown again, the same close now hides main, so the choice is made at each close
  // rather than once.
  EXPECT_TRUE(shell.send_window_event({"main", platform::CloseRequested{}}));
  EXPECT_FALSE(shell.window("main")->visible);
}

// The fit waits until the window manager has framed and placed main: only
// then are its frame and position the real ones.
TEST_F(WindowRoute, MainIsFittedOnceItIsPlaced) {
  App app(config, shell, os, embedded_build(), 47630);
  // The work area starts at y 24 and is 744 tall. With a 54-pixel frame, the fit gives an inner
  // height of 744 - 54 = 690 and moves main up to y 24, keeping x 463 and width 440.
  shell.default_monitor = platform::Monitor{{0, 0}, {1366, 768}, {0, 24}, {1366, 744}, 1.0};
  shell.frame_height = 54;  // title bar and menu bar
  ASSERT_TRUE(shell.create_window(main_window_options(47630)));
  // Moving main without a Placed event must not start a fit; 840 is the unfitted height from
  // main_window_options.
  auto placed = *shell.window("main");
  placed.position = {463, 100};
  shell.set_window("main", placed);
  EXPECT_EQ(shell.window("main")->inner.height, 840u) << "not fitted before it is placed";

  // A Placed event for any other label leaves main untouched.
  EXPECT_FALSE(route_window_event(app, {"widget-cat", platform::Placed{}}));
  EXPECT_EQ(shell.window("main")->inner.height, 840u);

  EXPECT_FALSE(route_window_event(app, {"main", platform::Placed{}}));
  const auto fitted = *shell.window("main");
  EXPECT_EQ(fitted.inner, (platform::PhysicalSize{440, 744 - 54}));
  EXPECT_EQ(fitted.position, (platform::PhysicalPos{463, 24}));
}

// A notification of any host window's page brings main back from the tray
// or the taskbar, as a later launch does.
TEST_F(WindowRoute, AnActivatedNotificationShowsAndFocusesMain) {
  App app(config, shell, os, embedded_build(), 47630);
  ASSERT_TRUE(shell.create_tray("main-tray", {}));
  // Passing true creates main hidden, the sign-in form of the options.
  ASSERT_TRUE(shell.create_window(main_window_options(47630, true)));
  platform::WindowOptions widget;
  widget.label = "widget-cat";
  ASSERT_TRUE(shell.create_window(widget));
  for (const char* label : {"main", "widget-cat"}) {
    // Each pass first hides and minimizes main, so a notification from main's own page and one
    // from a widget's page must each restore it fully.
    ASSERT_TRUE(shell.hide("main"));
    ASSERT_TRUE(shell.minimize("main"));
    EXPECT_FALSE(route_window_event(app, {label, platform::NotificationActivated{}}));
    const auto main = *shell.window("main");
    EXPECT_TRUE(main.visible) << label;
    EXPECT_FALSE(main.minimized) << label;
    EXPECT_TRUE(main.focused) << label;
  }
}

TEST_F(WindowRoute, OtherWindowsCloseNormally) {
  App app(config, shell, os, embedded_build(), 47630);
  platform::WindowOptions widget;
  widget.label = "widget-cat";
  ASSERT_TRUE(shell.create_window(widget));
  // A false result lets the close proceed; a label that only starts with main is not main, and
  // events other than a close also return false.
  EXPECT_FALSE(route_window_event(app, {"widget-cat", platform::CloseRequested{}}));
  EXPECT_FALSE(route_window_event(app, {"main-ish", platform::CloseRequested{}}));
  EXPECT_FALSE(route_window_event(app, {"widget-cat", platform::Moved{{10, 20}}}));
}

// A page that leaves the app sends an https link to the browser by the
// open_external rule, from any host window, and opens nothing else.
TEST_F(WindowRoute, RefusedNavigationOpensOnlyHttpsLinks) {
  const struct {
    const char* label;
    const char* url;
    bool opened;
  } cases[] = {
      {"main", "https://nomlark.app/releases/1.0.3", true},
      {"widget-cat", "https://nomlark.app/", true},
      {"main", "https://", true},
      {"main", "http://nomlark.app/", false},
      {"main", "http://localhost:47631/", false},
      {"main", "HTTPS://nomlark.app/", false},
      {"widget-focus", "mailto:cat@nomlark.app", false},
      {"main", "file:///etc/passwd", false},
      {"main", "about:blank", false},
      {"main", "nomlark://focus", false},
      {"main", "", false},
  };
  for (const auto& c : cases) {
    // A fresh FakeOs per case keeps the opened list to this case's link alone, while the fixture's
    // shell is shared across cases.
    platform::FakeOs fresh;
    App app(config, shell, fresh, embedded_build(), 47630);
    // The route returns false for every refused navigation, whether or not it opened the link.
    EXPECT_FALSE(route_window_event(app, {c.label, platform::NavigationRefused{c.url}})) << c.url;
    EXPECT_EQ(fresh.opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
}

TEST_F(WindowRoute, RefusedNavigationWhoseLinkCannotOpenChangesNothing) {
  // Opening fails with this text; the route still returns false, nothing is recorded as opened and
  // the shell receives no call.
  os.open_error = "no handler for the URL";
  App app(config, shell, os, embedded_build(), 47630);
  ASSERT_TRUE(shell.create_window(main_window_options(47630)));
  // Clearing after main is created leaves only the calls the route itself makes.
  shell.clear_calls();
  EXPECT_FALSE(route_window_event(app, {"main", platform::NavigationRefused{"https://nomlark.app/"}}));
  EXPECT_TRUE(os.opened.empty());
  EXPECT_TRUE(shell.calls().empty());
}

}  // namespace
}  // namespace nomlark::host
