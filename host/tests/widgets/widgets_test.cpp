// Widget windows against the platform double, the payload, and the saver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/fake_shell.h"
#include "support/temp_dir.h"
#include "widgets/desktop_widgets.h"

namespace nomlark::widgets {
namespace {

using namespace std::chrono_literals;
using nomlark::testing::read_file;
using nomlark::testing::TempDir;
using nomlark::testing::write_file;
using platform::FakeShell;
using platform::PhysicalPos;
using platform::PhysicalSize;

platform::Monitor monitor(uint32_t width, double scale) {
  platform::Monitor m;
  m.size = {width, static_cast<uint32_t>(width * 9 / 16)};
  m.work_area_size = m.size;
  m.scale_factor = scale;
  return m;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

class WidgetWindows : public ::testing::Test {
 protected:
  WidgetWindows() {
    shell.default_monitor = monitor(1920, 1.0);
    (void)shell.create_window({.label = "main", .url = "http://localhost:47630"});
    shell.clear_calls();
  }

  std::shared_ptr<DesktopWidgets> load() { return load_widget_positions(file(), 47630); }
  std::filesystem::path file() const { return dir / "com.zentiq.nomlark.desktop" / "desktop-widgets.json"; }

  TempDir dir;
  FakeShell shell;
};

TEST_F(WidgetWindows, OpensEachWantedKindOnceInTableOrderWithItsWindowSettings) {
  auto widgets = load();
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"today", "cat", "cat"}));

  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "create_window widget-cat", "current_monitor widget-cat",
                               "set_outer_position widget-cat", "create_window widget-today",
                               "current_monitor widget-today", "set_outer_position widget-today"}));
  struct Expected {
    std::string label, url;
    PhysicalSize inner;
    PhysicalPos position;
  };
  for (const auto& e : std::vector<Expected>{
           {"widget-cat", "http://localhost:47630/desktop-widget.html?kind=cat", {170, 170}, {1726, 48}},
           {"widget-today", "http://localhost:47630/desktop-widget.html?kind=today", {344, 170}, {1366, 48}}}) {
    auto w = shell.window(e.label);
    ASSERT_TRUE(w) << e.label;
    EXPECT_EQ(w->options.url, e.url);
    EXPECT_EQ(w->options.title, "Nomlark");
    EXPECT_EQ(w->inner, e.inner) << e.label;
    EXPECT_EQ(w->position, e.position) << e.label;
    EXPECT_FALSE(w->options.resizable);
    EXPECT_FALSE(w->options.decorations);
    EXPECT_TRUE(w->options.transparent);
    EXPECT_TRUE(w->options.always_on_bottom);
    EXPECT_FALSE(w->options.focused);
    EXPECT_FALSE(w->focused);
    EXPECT_TRUE(w->options.visible_on_all_workspaces);
    EXPECT_TRUE(w->options.skip_taskbar);
    EXPECT_FALSE(w->options.shadow);
    EXPECT_FALSE(w->options.app_menu);
    EXPECT_FALSE(w->options.min_size);
    EXPECT_FALSE(w->options.user_agent);
    EXPECT_EQ(w->options.web_process_group, "widgets");
    EXPECT_FALSE(w->options.gpu_compositing);
  }
}

TEST_F(WidgetWindows, ScalesSizeAndDefaultPlaceWithTheMonitor) {
  shell.default_monitor = monitor(2560, 1.5);
  auto widgets = load();
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat", "today"}));
  EXPECT_EQ(shell.window("widget-cat")->inner, (PhysicalSize{255, 255}));
  EXPECT_EQ(shell.window("widget-cat")->position, (PhysicalPos{2269, 72}));
  EXPECT_EQ(shell.window("widget-today")->position, (PhysicalPos{1729, 72}));
}

TEST_F(WidgetWindows, FallsBackTo1440AtScaleOneWithoutAMonitor) {
  auto widgets = load();
  shell.default_monitor.reset();
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat"}));
  EXPECT_EQ(shell.window("widget-cat")->position, (PhysicalPos{1246, 48}));

  shell.fail("current_monitor");
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat", "today"}));
  EXPECT_EQ(shell.window("widget-today")->position, (PhysicalPos{886, 48}));
}

TEST_F(WidgetWindows, ClosesUnwantedWindowsAndLeavesWantedOnesUntouched) {
  auto widgets = load();
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat"}));
  shell.clear_calls();
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat"}));
  EXPECT_EQ(shell.calls(), std::vector<std::string>{});

  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"today"}));
  EXPECT_FALSE(shell.has_window("widget-cat"));
  EXPECT_TRUE(shell.has_window("widget-today"));

  // Kind names match byte for byte: other case or unknown names want nothing.
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"Cat", "TODAY", "dog", ""}));
  EXPECT_FALSE(shell.has_window("widget-cat"));
  EXPECT_FALSE(shell.has_window("widget-today"));

  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat", "today"}));
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {}));
  EXPECT_FALSE(shell.has_window("widget-cat"));
  EXPECT_FALSE(shell.has_window("widget-today"));
  EXPECT_TRUE(shell.has_window("main"));
}

TEST_F(WidgetWindows, StopsAtTheFirstFailingCreateOrCloseWithTheShellsText) {
  auto widgets = load();
  shell.fail("create_window", "cannot build widget-cat");
  auto created = desktop_widgets_set(*widgets, shell, {"cat", "today"});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "cannot build widget-cat");
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"create_window widget-cat"});
  EXPECT_FALSE(shell.has_window("widget-today"));

  FakeShell other;
  ASSERT_TRUE(desktop_widgets_set(*widgets, other, {"cat", "today"}));
  other.fail("close", "close refused");
  auto closed = desktop_widgets_set(*widgets, other, {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "close refused");
}

TEST_F(WidgetWindows, IgnoresAFailingSetPosition) {
  auto widgets = load();
  shell.fail("set_outer_position");
  EXPECT_TRUE(desktop_widgets_set(*widgets, shell, {"cat", "today"}));
  EXPECT_TRUE(shell.has_window("widget-today"));
}

TEST_F(WidgetWindows, ReopensAtTheRememberedPlaceWithoutAskingForTheMonitor) {
  write_file(file(), R"({"today":[470,48],"dog":{"x":1,"y":1}})");
  auto widgets = load();
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat", "today"}));
  EXPECT_EQ(shell.window("widget-today")->position, (PhysicalPos{470, 48}));

  shell.send_window_event({"widget-cat", platform::Moved{{100, 200}}});
  record_widget_move(*widgets, "widget-cat", 100, 200);
  shell.send_window_event({"widget-cat", platform::CloseRequested{}});
  ASSERT_FALSE(shell.has_window("widget-cat"));
  shell.clear_calls();

  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat", "today"}));
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create_window widget-cat", "set_outer_position widget-cat"}));
  EXPECT_EQ(shell.window("widget-cat")->position, (PhysicalPos{100, 200}));
  EXPECT_TRUE(eventually([&] { return read_file(file()).find(R"("cat":{"x":100,"y":200})") != std::string::npos; }));
}

TEST_F(WidgetWindows, OpenShowsAndFocusesMainThenTellsOnlyMain) {
  auto widgets = load();
  ASSERT_TRUE(desktop_widgets_set(*widgets, shell, {"cat"}));
  (void)shell.hide("main");
  shell.clear_calls();

  desktop_widget_open(shell, "nomlark://habits");

  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show main", "focus main", "emit desktop-widget-link"}));
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->focused);
  const auto events = shell.emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "desktop-widget-link");
  EXPECT_EQ(events[0].payload, Json("nomlark://habits"));
  EXPECT_EQ(events[0].label, std::optional<std::string>("main"));
}

TEST_F(WidgetWindows, OpenStillEmitsWhenShowingFailsOrMainIsGone) {
  shell.fail("show");
  desktop_widget_open(shell, "a");
  FakeShell empty;
  desktop_widget_open(empty, "b");
  ASSERT_EQ(shell.emitted().size(), 1u);
  ASSERT_EQ(empty.emitted().size(), 1u);
  EXPECT_EQ(empty.emitted()[0].payload, Json("b"));
  empty.fail("emit");
  desktop_widget_open(empty, "c");
}

TEST(WidgetPayload, HoldsTheLastValueAndAnswersNullBeforeAny) {
  auto widgets = load_widget_positions(std::nullopt, 1);
  EXPECT_EQ(desktop_widget_payload(*widgets), Json(nullptr));
  const Json object = {{"cat", {{"mood", "happy"}}}, {"streak", 3}};
  desktop_widgets_payload_set(*widgets, object);
  EXPECT_EQ(desktop_widget_payload(*widgets), object);
  desktop_widgets_payload_set(*widgets, Json::array({1, 2}));
  EXPECT_EQ(desktop_widget_payload(*widgets), Json::array({1, 2}));
  desktop_widgets_payload_set(*widgets, nullptr);
  EXPECT_EQ(desktop_widget_payload(*widgets), Json(nullptr));
}

// A sleep the test lets go of one call at a time.
class HeldSleep {
 public:
  std::function<void(std::chrono::milliseconds)> sleep() {
    return [state = state_](std::chrono::milliseconds delay) {
      std::unique_lock lock(state->mutex);
      const int call = state->calls++;
      state->delays.push_back(delay);
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released > call; });
    };
  }
  int calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  bool wait_calls(int n) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 5s, [&] { return state_->calls >= n; });
  }
  void release(int n = 1) {
    std::lock_guard lock(state_->mutex);
    state_->released += n;
    state_->changed.notify_all();
  }
  std::vector<std::chrono::milliseconds> delays() const {
    std::lock_guard lock(state_->mutex);
    return state_->delays;
  }
  ~HeldSleep() { release(1000); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int released = 0;
    std::vector<std::chrono::milliseconds> delays;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class WidgetSaver : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir / "data" / "desktop-widgets.json"; }
  bool file_is(const std::string& content) {
    return eventually([&] { return read_file(file()) == content; });
  }

  TempDir dir;
  HeldSleep held;
};

TEST_F(WidgetSaver, ABurstOfMovesGivesOneWriteWithTheFinalPosition) {
  write_file(file(), R"({"dog":[7,8]})");
  auto widgets = load_widget_positions(file(), 47630, {.sleep = held.sleep()});
  for (int i = 0; i <= 200; ++i) record_widget_move(*widgets, "widget-cat", i, 2 * i);
  record_widget_move(*widgets, "widget-today", -5, 9);

  ASSERT_TRUE(held.wait_calls(1));
  EXPECT_EQ(held.delays(), std::vector<std::chrono::milliseconds>{500ms});
  EXPECT_EQ(read_file(file()), R"({"dog":[7,8]})");
  EXPECT_EQ(*widgets->position("cat"), (Pos{200, 400}));

  held.release();
  EXPECT_TRUE(file_is(R"({"cat":{"x":200,"y":400},"dog":{"x":7,"y":8},"today":{"x":-5,"y":9}})"));
  EXPECT_EQ(held.calls(), 1);

  // Once the pending save has woken, the next move schedules another.
  record_widget_move(*widgets, "widget-cat", 1, 1);
  ASSERT_TRUE(held.wait_calls(2));
  held.release();
  EXPECT_TRUE(file_is(R"({"cat":{"x":1,"y":1},"dog":{"x":7,"y":8},"today":{"x":-5,"y":9}})"));
}

TEST_F(WidgetSaver, OnlyWidgetLabelsAreRecorded) {
  auto widgets = load_widget_positions(file(), 47630, {.sleep = held.sleep()});
  for (const char* label : {"main", "widget", "widgets-cat", "Widget-cat", ""}) {
    record_widget_move(*widgets, label, 1, 2);
  }
  EXPECT_EQ(*widgets->positions(), Positions{});
  EXPECT_EQ(held.calls(), 0);
}

TEST_F(WidgetSaver, AFailedSaveIsRetriedWithTheNextMove) {
  write_file(dir / "data", "a file where the folder should be");
  auto widgets = load_widget_positions(file(), 47630, {.sleep = held.sleep()});
  record_widget_move(*widgets, "widget-cat", 3, 4);
  ASSERT_TRUE(held.wait_calls(1));
  held.release();
  // The saver has woken and cleared its flag once a new move schedules again.
  ASSERT_TRUE(eventually([&] {
    record_widget_move(*widgets, "widget-today", 5, 6);
    return held.calls() == 2;
  }));
  EXPECT_EQ(*widgets->position("cat"), (Pos{3, 4}));

  std::filesystem::remove(dir / "data");
  held.release();
  EXPECT_TRUE(file_is(R"({"cat":{"x":3,"y":4},"today":{"x":5,"y":6}})"));
}

TEST(WidgetSaverDelay, WritesAboutHalfASecondAfterTheFirstMove) {
  TempDir dir;
  const auto file = dir / "desktop-widgets.json";
  auto widgets = load_widget_positions(file, 47630);
  const auto start = std::chrono::steady_clock::now();
  record_widget_move(*widgets, "widget-cat", 100, 200);
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(eventually([&] { return read_file(file) == R"({"cat":{"x":100,"y":200}})"; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
}

}  // namespace
}  // namespace nomlark::widgets
