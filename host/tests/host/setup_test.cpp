/*
 * Tests two startup steps of the host. fit_to_work_area shrinks main's inner height to fit its
 * monitor's work area and moves it up, never sideways. setup fails on a busy server port before
 * any window exists, then creates the main window before the tray and fills the App's ota, server
 * and widgets members. The fit cases set a FakeWindow's sizes, position and monitor directly and
 * read back what changed. The setup cases run a real App against a FakeShell and a FakeOs rooted
 * in a temporary directory, and check the window options, the call order and how each failure ends
 * setup.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/embedded_build.h"
#include "host/app.h"
#include "host/routes.h"
#include "host/setup.h"
#include "platform/fake_shell.h"
#include "support/tcp.h"
#include "support/temp_dir.h"

namespace nomlark::host {
namespace {

using platform::FakeShell;
using platform::Monitor;

// Builds a monitor at 0,0 whose work area starts at work_top and whose full height is 40 pixels
// more than the work area's.
Monitor monitor(uint32_t work_width, uint32_t work_height, double scale, int32_t work_top = 0) {
  return Monitor{{0, 0}, {work_width, work_height + 40}, {0, work_top}, {work_width, work_height}, scale};
}

struct FitCase {
  const char* name;
  Monitor monitor;
  uint32_t inner_height;
  uint32_t frame;
  int32_t y;
  uint32_t expected_height;
  int32_t expected_y;
};

TEST(WorkAreaFit, FitsHeightAndMovesUpNeverSideways) {
  // Outer height is inner height plus frame. In the first row 840 + 59 = 899, and 200 + 899
  // overruns 1040, so y becomes 1040 - 899 = 141. On a 680 work area the height drops to a floor
  // of 640, not 680 - 59 = 621, and y goes to 0. At scale 1.5 the floor is 960, above 1000 - 60 =
  // 940, so the window still overhangs.
  const FitCase cases[] = {
      {"room enough: only moved up", monitor(1920, 1040, 1.0), 840, 59, 200, 840, 141},
      {"small screen: down to the minimum and to the top", monitor(1280, 680, 1.0), 840, 59, 30, 640, 0},
      {"scale 1.5: minimum 960, overhangs", monitor(2560, 1000, 1.5), 1260, 60, 100, 960, 0},
      {"already inside: untouched", monitor(1920, 1040, 1.0), 840, 59, 50, 840, 50},
      {"above the work area: moved down to its top", monitor(1920, 1040, 1.0, 30), 840, 59, 10, 840, 30},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    platform::FakeWindow w;
    w.inner = {440, c.inner_height};
    w.outer = {440, c.inner_height + c.frame};
    w.position = {300, c.y};
    w.monitor = c.monitor;
    shell.set_window("main", w);
    fit_to_work_area(shell, "main");
    const auto after = *shell.window("main");
    EXPECT_EQ(after.inner.height, c.expected_height) << c.name;
    EXPECT_EQ(after.inner.width, 440u) << c.name;
    EXPECT_EQ(after.position.y, c.expected_y) << c.name;
    EXPECT_EQ(after.position.x, 300) << c.name;
  }
}

TEST(WorkAreaFit, FailingQueriesAndChangesAreSkipped) {
  FakeShell no_monitor;
  no_monitor.set_window("main", {});
  fit_to_work_area(no_monitor, "main");
  // Without a monitor the fit stops after asking for one, so every recorded call must be a
  // current_monitor query.
  for (const auto& call : no_monitor.calls()) EXPECT_TRUE(call.starts_with("current_monitor")) << call;

  FakeShell failing;
  platform::FakeWindow w;
  w.inner = {440, 840};
  w.outer = {440, 899};
  w.position = {0, 500};
  w.monitor = monitor(1280, 680, 1.0);
  failing.set_window("main", w);
  // Both changes fail, so the size and the position must stay as they were set.
  failing.fail("set_inner_size");
  failing.fail("set_outer_position");
  fit_to_work_area(failing, "main");
  EXPECT_EQ(failing.window("main")->inner.height, 840u);
  EXPECT_EQ(failing.window("main")->position.y, 500);
}

class HostFixture : public ::testing::Test {
 protected:
  HostFixture() {
    os.data_dir = data.path();
    // Temporary files go to a subdirectory of the data directory.
    os.temp = data.path() / "tmp";
    config.product_name = "Nomlark";
    config.version = "1.0.2+4";
    config.identifier = "com.zentiq.nomlark.desktop";
  }

  testing::TempDir data;
  platform::FakeShell shell;
  platform::FakeOs os;
  BuildConfig config;
};

TEST_F(HostFixture, SetupOpensTheMainWindowAndTheTrayInOrder) {
  App app(config, shell, os, embedded_build(), 0);
  // Port 0 binds any free port: setup needs a bindable one.
  ASSERT_TRUE(setup(app));
  auto main = shell.window("main");
  ASSERT_TRUE(main);
  const auto& o = main->options;
  // The url carries the port value given to App, 0 here, not the port the server actually bound.
  EXPECT_EQ(o.url, "http://localhost:0");
  EXPECT_EQ(o.title, "Nomlark");
  EXPECT_EQ(o.width, 440);
  EXPECT_EQ(o.height, 840);
  EXPECT_EQ(o.min_size, (std::pair<double, double>{380, 640}));
  EXPECT_EQ(o.user_agent->size(), 117u);
  EXPECT_EQ(*o.user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
            "Safari/605.1.15");
  // The 4 matches the build number after the plus in config.version.
  EXPECT_EQ(o.init_scripts, std::vector<std::string>{"window.__NOMLARK_DESKTOP_BUILD__ = 4;"});
  EXPECT_TRUE(o.decorations);
  EXPECT_TRUE(o.app_menu);
  EXPECT_TRUE(shell.has_tray("main-tray"));
  // The tray is created without a tooltip.
  EXPECT_FALSE(shell.tray_tooltip("main-tray"));

  const auto calls = shell.calls();
  // Index of a call in the log; a missing call gives calls.size(), which comes after every call
  // that was found.
  const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("create_window main"), at("create_tray main-tray"));
  ASSERT_TRUE(app.ota);
  ASSERT_TRUE(app.server);
  ASSERT_TRUE(app.widgets);
}

TEST_F(HostFixture, ABusyPortFailsSetupBeforeAnyWindow) {
  // Another program holds the port on both loopback addresses.
  platform::FakeShell other_shell;
  testing::HeldListener v6("::1", 0);
  ASSERT_TRUE(v6.bound());
  testing::HeldListener v4("127.0.0.1", v6.port());

  App second(config, other_shell, os, embedded_build(), v6.port());
  auto status = setup(second);
  ASSERT_FALSE(status);
  // The bind's own text: the C library's on Linux, the system's on Windows.
  EXPECT_THAT(status.error(), ::testing::AnyOf(::testing::HasSubstr("Address already in use (os error 98)"),
                                               ::testing::HasSubstr("(os error 10048)")));
  // The bind failure ends setup before the shell has created a window or a tray.
  EXPECT_FALSE(other_shell.has_window("main"));
  EXPECT_FALSE(other_shell.has_tray("main-tray"));
}

TEST_F(HostFixture, AFailingMainWindowOrTrayFailsSetup) {
  platform::FakeShell no_window;
  // The injected failure text must reach setup's error unchanged, for a failing window and for a
  // failing tray alike.
  no_window.fail("create_window", "no display");
  App a(config, no_window, os, embedded_build(), 0);
  auto status = setup(a);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no display");

  platform::FakeShell no_tray;
  no_tray.fail("create_tray", "no tray");
  App b(config, no_tray, os, embedded_build(), 0);
  status = setup(b);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no tray");
}

}  // namespace
}  // namespace nomlark::host
