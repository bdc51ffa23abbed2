// The test double keeps the window shell's thread contract: a main-thread-only
// call from another thread fails the running test; post and emit may come
// from anywhere.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/fake_shell.h"

namespace nomlark::platform {
namespace {

// Joining before returning means any failure the work records is in before the surrounding
// expectation checks for it.
void on_another_thread(const std::function<void()>& work) { std::thread(work).join(); }

TEST(FakeShellThreads, MainThreadOnlyCallsFromAnotherThreadFailTheTest) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window({.label = "main"}));
  const struct {
    const char* op;
    std::function<void()> call;
  } cases[] = {
      {"create_window", [&] { (void)shell.create_window({.label = "widget-cat"}); }},
      {"has_window", [&] { (void)shell.has_window("main"); }},
      {"show", [&] { (void)shell.show("main"); }},
      {"focus", [&] { (void)shell.focus("main"); }},
      {"set_outer_position", [&] { (void)shell.set_outer_position("main", {1, 2}); }},
      {"current_monitor", [&] { (void)shell.current_monitor("main"); }},
      {"set_tray_tooltip", [&] { (void)shell.set_tray_tooltip("main-tray", "x"); }},
      {"set_app_menu", [&] { (void)shell.set_app_menu({}); }},
      {"exit", [&] { (void)shell.exit(0); }},
      {"restart", [&] { shell.restart(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // This macro catches failures recorded on any thread, which the plain nonfatal form would
    // miss; each must carry the call's name followed by "called off the main thread".
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(on_another_thread(c.call),
                                           std::string(c.op) + " called off the main thread");
  }
}

TEST(FakeShellThreads, PostAndEmitMayComeFromAnyThread) {
  FakeShell shell;
  ASSERT_TRUE(shell.create_window({.label = "main"}));
  on_another_thread([&] {
    EXPECT_TRUE(shell.emit("native-update-progress", {{"received", 1}, {"total", nullptr}}, std::nullopt));
    EXPECT_TRUE(shell.post([&] { (void)shell.show("main"); }));
  });
  // Posted work waits until run_posted runs it on the calling thread and reports how many jobs
  // ran.
  EXPECT_EQ(shell.run_posted(), 1);  // the posted work runs on the main thread
  EXPECT_EQ(shell.emitted().size(), 1u);
  // show comes last because it ran from run_posted, after the emit made on the other thread.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create_window main", "emit native-update-progress", "show main"}));
}

}  // namespace
}  // namespace nomlark::platform
