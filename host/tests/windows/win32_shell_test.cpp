// The Win32 shell's event loop and windows, in process, with a web view that
// does nothing: the end-to-end test (tests/e2e/win_shell) covers the host.

#include "platform/windows/win32_shell.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace nomlark::platform {
namespace {

// Appends every script it is asked to run to a vector owned by the factory and ignores all other
// calls. The vector must outlive the view.
class QuietView final : public WebView {
 public:
  explicit QuietView(std::vector<std::string>& scripts) : scripts_(scripts) {}
  void set_bounds(RECT) override {}
  void set_visible(bool) override {}
  void run_script(const std::string& script) override { scripts_.push_back(script); }
  void focus() override {}
  void edit(EditCommand) override {}
  void parent_moved() override {}

 private:
  std::vector<std::string>& scripts_;
};

// Keeps the options and event callbacks of each create call. Tests can then check what the shell
// asked for and fire a view's events by hand later.
class QuietViews final : public WebViewFactory {
 public:
  Result<std::unique_ptr<WebView>> create(HWND hwnd, const WebViewOptions& options, WebViewEvents view_events) override {
    // Runs before the view exists, so a test can act on the half-made window the way a runtime
    // pumping messages could.
    if (while_making) while_making(hwnd);
    created.push_back(options);
    events.push_back(std::move(view_events));
    return std::unique_ptr<WebView>(std::make_unique<QuietView>(scripts));
  }
  // What happens while a view is made: the runtime may pump messages then.
  std::function<void(HWND)> while_making;
  std::vector<WebViewOptions> created;
  std::vector<WebViewEvents> events;
  std::vector<std::string> scripts;
};

struct ShellWithViews {
  QuietViews* views;
  std::unique_ptr<Win32Shell> shell;
};

// The bridge injects "bridge();", rejects every message and replies with empty text. The raw
// factory pointer is taken before the unique_ptr moves into the options, because afterwards the
// test cannot reach the factory.
ShellWithViews make_shell() {
  auto views = std::make_unique<QuietViews>();
  QuietViews* raw = views.get();
  auto shell = std::make_unique<Win32Shell>(Win32ShellOptions{
      .product_name = "Nomlark",
      .version = "1.0.2+4",
      .web_views = std::move(views),
      .bridge = {.script = [] { return std::string("bridge();"); },
                 .decode = [](const WebMessage&, const std::string&) -> Result<DecodedCall> {
                   return Err{"malformed host call"};
                 },
                 .reply = [](std::uint64_t, const Result<Json>&) { return std::string(); }},
  });
  return {raw, std::move(shell)};
}

TEST(Win32Shell, WorkPostedFromAnyThreadRunsOnTheLoopUntilExit) {
  auto [views, shell] = make_shell();
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> ran;
  std::thread worker;
  // run calls this ready callback on the loop. Work posted from the worker runs on the calling
  // thread in the order it was posted, and the value passed to exit becomes run's return value.
  const int status = shell->run([&]() -> Status {
    worker = std::thread([&] {
      for (int i = 0; i < 3; ++i) {
        shell->post([&, i] {
          EXPECT_EQ(std::this_thread::get_id(), main_thread);
          ran.push_back(i);
        });
      }
      // The exit is posted last, so it runs only after the three pushes.
      shell->post([&] { (void)shell->exit(7); });
    });
    return {};
  });
  // Joining after run returns is safe here, because the loop ended on the worker's final post.
  worker.join();
  EXPECT_EQ(status, 7);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // Once the loop has ended, post and emit both return false.
  EXPECT_FALSE(shell->post([] {}));
  EXPECT_FALSE(shell->emit("tick", Json::object(), std::nullopt));
}

TEST(Win32Shell, AFailingReadyEndsTheLoopWithAFailure) {
  auto [views, shell] = make_shell();
  // When the ready callback returns an error, run returns 1, and a later exit reports false.
  EXPECT_EQ(shell->run([]() -> Status { return Err{"no setup"}; }), 1);
  EXPECT_FALSE(shell->exit(0));
}

TEST(Win32Shell, EventsFromAnotherThreadReachEveryViewOrOne) {
  auto [views, shell] = make_shell();
  std::thread worker;
  const int status = shell->run([&, views = views, shell = shell.get()]() -> Status {
    if (auto made = shell->create_window({.label = "main", .width = 440, .height = 840}); !made) return made;
    if (auto made = shell->create_window({.label = "widget-cat", .width = 170, .height = 170, .decorations = false});
        !made)
      return made;
    // A label that is already in use is refused.
    EXPECT_FALSE(shell->create_window({.label = "main"}));
    worker = std::thread([shell] {
      // With no target label, the event reaches both windows and produces two identical scripts.
      // The next emit names "main" and adds only one more, so there are three scripts in all.
      EXPECT_TRUE(shell->emit("menu-bar-action", Json("stats"), std::nullopt));
      EXPECT_TRUE(shell->emit("desktop-widget-link", Json("nomlark://today"), std::string("main")));
      shell->post([shell] { (void)shell->exit(0); });
    });
    return {};
  });
  worker.join();
  EXPECT_EQ(status, 0);
  ASSERT_EQ(views->created.size(), 2u);
  // The window's own scripts first, then the bridge.
  EXPECT_EQ(views->created[0].init_scripts, (std::vector<std::string>{"bridge();"}));
  ASSERT_EQ(views->scripts.size(), 3u);
  EXPECT_NE(views->scripts[0].find("\"menu-bar-action\""), std::string::npos);
  EXPECT_EQ(views->scripts[0], views->scripts[1]);
  EXPECT_NE(views->scripts[2].find("\"desktop-widget-link\""), std::string::npos);
}

// The web view tells of a page that tried to leave its origin inside its own
// event; the host hears of it afterwards, from the loop, as a window event.
TEST(Win32Shell, ARefusedNavigationReachesTheHostFromTheLoop) {
  auto [views, shell] = make_shell();
  std::vector<std::string> heard;
  shell->on_window_event([&](const WindowEvent& e) {
    if (const auto* refused = std::get_if<NavigationRefused>(&e.kind)) heard.push_back(e.label + " " + refused->url);
    return false;
  });
  const int status = shell->run([&, views = views, shell = shell.get()]() -> Status {
    if (auto made = shell->create_window({.label = "widget-cat", .url = "http://localhost:47630/desktop-widget.html"});
        !made)
      return made;
    // This is fired inside the ready callback, as a runtime would fire it from its own event. The
    // handler must not hear of it until the loop picks it up after this callback returns.
    views->events.at(0).on_navigation_refused("https://nomlark.app/releases");
    EXPECT_TRUE(heard.empty()) << "not inside the web view's event";
    shell->post([shell] { (void)shell->exit(0); });
    return {};
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"widget-cat https://nomlark.app/releases"}));
}

TEST(Win32Shell, ACancelledCloseKeepsTheWindowAndAnotherOneDestroysIt) {
  auto [views, shell] = make_shell();
  bool cancel = true;
  std::vector<std::string> events;
  shell->on_window_event([&](const WindowEvent& e) {
    // The handler's return value decides a close: true keeps the window. A Placed event arrives
    // once as the window is made, before any close.
    if (std::holds_alternative<CloseRequested>(e.kind)) events.push_back("close " + e.label);
    if (std::holds_alternative<Placed>(e.kind)) events.push_back("placed " + e.label);
    return std::holds_alternative<CloseRequested>(e.kind) && cancel;
  });
  const int status = shell->run([&, shell = shell.get()]() -> Status {
    if (auto made = shell->create_window({.label = "main", .width = 440, .height = 840, .min_size = {{380, 640}}});
        !made)
      return made;
    shell->post([&, shell] {
      // close returns true both times. The first close is cancelled and keeps the window; the
      // second is allowed and destroys it, after which show finds no such label.
      EXPECT_TRUE(shell->close("main"));
      EXPECT_TRUE(shell->has_window("main"));
      cancel = false;
      EXPECT_TRUE(shell->close("main"));
      EXPECT_FALSE(shell->has_window("main"));
      EXPECT_EQ(shell->show("main").error(), "window not found");
      (void)shell->exit(0);
    });
    return {};
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"placed main", "close main", "close main"}));
}

TEST(Win32Shell, AWindowDestroyedWhileItsViewIsMadeFailsToBeMadeInsteadOfBeingUsed) {
  auto [views, shell] = make_shell();
  // The window is destroyed from inside the factory's create. create_window must notice, fail with
  // this message and leave no window under the label.
  views->while_making = [](HWND hwnd) { DestroyWindow(hwnd); };
  const auto made = shell->create_window({.label = "main", .width = 440, .height = 840});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "window `main` was closed while its web view was made");
  EXPECT_FALSE(shell->has_window("main"));
}

TEST(Win32Shell, InnerSizesArePhysicalAndTheOuterSizeAddsTheFrameAndMenuBar) {
  auto [views, shell] = make_shell();
  // The app menu is set first, so the window made with app_menu true has a menu bar, which makes
  // the outer height exceed the inner height.
  ASSERT_TRUE(shell->set_app_menu(Menu{{Submenu{"Nomlark", {MenuItem{"quit", "Quit", true, std::nullopt}}}}}));
  ASSERT_TRUE(shell->create_window({.label = "main", .width = 440, .height = 840, .app_menu = true}));
  const auto inner = shell->inner_size("main");
  const auto outer = shell->outer_size("main");
  ASSERT_TRUE(inner && outer);
  const auto monitor = shell->current_monitor("main");
  ASSERT_TRUE(monitor && *monitor);
  const double scale = (*monitor)->scale_factor;
  // The inner size is the logical size times the monitor's scale, rounded. set_inner_size and
  // set_outer_position take physical units, and the values read back unchanged.
  EXPECT_EQ(inner->width, static_cast<uint32_t>(std::lround(440 * scale)));
  EXPECT_EQ(inner->height, static_cast<uint32_t>(std::lround(840 * scale)));
  EXPECT_GT(outer->height, inner->height);  // the title and menu bars
  EXPECT_GT((*monitor)->work_area_size.height, 0u);

  ASSERT_TRUE(shell->set_inner_size("main", {500, 700}));
  EXPECT_EQ(*shell->inner_size("main"), (PhysicalSize{500, 700}));
  ASSERT_TRUE(shell->set_outer_position("main", {30, 40}));
  EXPECT_EQ(*shell->outer_position("main"), (PhysicalPos{30, 40}));
}

}  // namespace
}  // namespace nomlark::platform
