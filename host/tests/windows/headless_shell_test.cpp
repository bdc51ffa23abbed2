#include "platform/windows/headless_shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace nomlark::platform {
namespace {

TEST(HeadlessShell, WorkPostedFromAnyThreadRunsOnTheLoopUntilExit) {
  HeadlessShell shell;
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> ran;
  std::thread worker;
  const int status = shell.run([&]() -> Status {
    worker = std::thread([&] {
      for (int i = 0; i < 3; ++i) {
        shell.post([&, i] {
          EXPECT_EQ(std::this_thread::get_id(), main_thread);
          ran.push_back(i);
        });
      }
      shell.post([&] { (void)shell.exit(7); });
    });
    return {};
  });
  worker.join();
  EXPECT_EQ(status, 7);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(shell.post([] {}));
  EXPECT_FALSE(shell.emit("tick", Json::object(), std::nullopt));
}

TEST(HeadlessShell, AFailingReadyEndsTheLoopWithAFailure) {
  HeadlessShell shell;
  EXPECT_EQ(shell.run([]() -> Status { return Err{"no setup"}; }), 1);
}

TEST(HeadlessShell, WindowsKeepTheirStateAndACancelledCloseKeepsTheWindow) {
  HeadlessShell shell;
  bool cancel = true;
  shell.on_window_event([&](const WindowEvent& e) { return std::holds_alternative<CloseRequested>(e.kind) && cancel; });
  ASSERT_TRUE(shell.create_window({.label = "main", .width = 440, .height = 840}));
  EXPECT_FALSE(shell.create_window({.label = "main"}));
  EXPECT_EQ(*shell.inner_size("main"), (PhysicalSize{440, 840}));
  ASSERT_TRUE(shell.set_outer_position("main", {10, 20}));
  EXPECT_EQ(*shell.outer_position("main"), (PhysicalPos{10, 20}));
  EXPECT_FALSE(*shell.current_monitor("main"));

  ASSERT_TRUE(shell.close("main"));
  EXPECT_TRUE(shell.has_window("main"));
  cancel = false;
  ASSERT_TRUE(shell.close("main"));
  EXPECT_FALSE(shell.has_window("main"));
  EXPECT_EQ(shell.show("main").error(), "window not found: main");
}

}  // namespace
}  // namespace nomlark::platform
