/*
 * Test double of the window shell: each operation takes a recursive mutex and records itself
 * through record, which also checks the calling thread and returns any failure set with fail. It
 * then changes the windows, trays, menus or events held in memory. Driver methods copy the
 * registered handler under the lock and call it after releasing it. Work queued with post runs
 * only when run_posted or run drains it. close goes through send_window_event, whose
 * CloseRequested removes the window unless the handler cancels it.
 */
#include "platform/fake_shell.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nomlark::platform {

// Returns a copy, so a test can keep reading it while other threads record more calls.
std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// The failure is keyed by op alone, so fail("show") fails show for every label; a failing call is
// still recorded, since record appends before it checks failures_.
void FakeShell::fail(const std::string& op, const std::string& text) {
  std::lock_guard lock(mutex_);
  failures_[op] = text;
}

std::optional<FakeWindow> FakeShell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void FakeShell::set_window(const std::string& label, FakeWindow w) {
  std::lock_guard lock(mutex_);
  windows_[label] = std::move(w);
}

std::optional<Menu> FakeShell::app_menu() const {
  std::lock_guard lock(mutex_);
  return app_menu_;
}

std::optional<Menu> FakeShell::tray_menu(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second.menu;
}

std::optional<std::string> FakeShell::tray_tooltip(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second.tooltip;
}

// An unknown id is ignored rather than creating a tray.
void FakeShell::set_tray_visible(const std::string& id, bool visible) {
  std::lock_guard lock(mutex_);
  if (auto it = trays_.find(id); it != trays_.end()) it->second.visible = visible;
}

std::vector<EmittedEvent> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool FakeShell::restarted() const {
  std::lock_guard lock(mutex_);
  return restarted_;
}

// The handler is copied under the lock and run after the lock is released, so a handler that calls
// on_menu to replace itself doesn't destroy the std::function that is running; the other drivers
// follow the same pattern.
void FakeShell::activate_menu(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = menu_handler_;
  }
  if (handler) handler(id);
}

bool FakeShell::send_window_event(const WindowEvent& event) {
  std::function<bool(const WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_handler_;
  }
  // With no handler registered nothing is cancelled, so a close request then always removes the
  // window.
  const bool cancelled = handler && handler(event);
  // The handler sees the close while the window still exists; it is erased only when the handler
  // didn't cancel.
  if (std::holds_alternative<CloseRequested>(event.kind) && !cancelled) {
    std::lock_guard lock(mutex_);
    windows_.erase(event.label);
  }
  // Moved is applied after the handler, so the handler still reads the old position through
  // outer_position.
  if (const auto* moved = std::get_if<Moved>(&event.kind)) {
    std::lock_guard lock(mutex_);
    if (auto* w = find(event.label)) w->position = moved->position;
  }
  return cancelled;
}

void FakeShell::call_page(PageCall call, Reply reply) {
  std::function<void(PageCall, Reply)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = page_handler_;
  }
  if (handler) handler(std::move(call), std::move(reply));
}

// Each item is popped under the lock and run outside it, so work that posts more work is picked up
// in the same call and counted.
int FakeShell::run_posted() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++ran;
  }
}

void FakeShell::expect_main_thread(const char* op) const {
  // ADD_FAILURE marks the test failed but lets it continue, so the call still goes ahead.
  if (std::this_thread::get_id() != main_thread_) ADD_FAILURE() << op << " called off the main thread";
}

// Callers already hold mutex_; locking it again here works because it is a recursive_mutex.
Status FakeShell::record(const std::string& op, const std::string& label) {
  // emit is the one recorded call that any thread may make.
  if (op != "emit") expect_main_thread(op.c_str());
  std::lock_guard lock(mutex_);
  // For example record("show", "main") appends "show main", while record("set_app_menu") appends
  // just "set_app_menu".
  calls_.push_back(label.empty() ? op : op + " " + label);
  if (auto it = failures_.find(op); it != failures_.end()) return Err{it->second};
  return {};
}

// The caller must hold mutex_; the pointer stays valid until that window is erased.
FakeWindow* FakeShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Status FakeShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // Recorded before the duplicate check, so a refused duplicate still appears in calls().
  if (auto s = record("create_window", options.label); !s) return s;
  if (windows_.count(options.label)) return Err{"a window with label `" + options.label + "` already exists"};
  FakeWindow w;
  w.options = options;
  w.monitor = default_monitor;
  // Width and height are scaled by the default monitor's factor, or 1.0 without one: 800x600 at
  // scale 1.5 gives inner 1200x900, and with frame_height 30 outer 1200x930.
  const double scale = default_monitor ? default_monitor->scale_factor : 1.0;
  w.inner = {static_cast<uint32_t>(std::lround(options.width * scale)),
             static_cast<uint32_t>(std::lround(options.height * scale))};
  w.outer = {w.inner.width, w.inner.height + static_cast<uint32_t>(frame_height)};
  w.visible = options.visible;
  // A hidden window never starts focused; other windows keep their focus flags.
  w.focused = options.focused && options.visible;
  windows_[options.label] = w;
  return {};
}

// Not recorded and never failed by fail(); only the thread is checked.
bool FakeShell::has_window(const std::string& label) {
  expect_main_thread("has_window");
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

// Records `op` and runs f on the window, or answers the failure.
template <class F>
auto FakeShell::with_window(const char* op, const std::string& label, F&& f)
    -> decltype(f(std::declval<FakeWindow&>())) {
  std::lock_guard lock(mutex_);
  // The recorded failure's error converts to F's return type, so one helper serves Status and
  // Result methods; a missing window is still recorded and then fails with "window not found".
  if (auto s = record(op, label); !s) return s.err();
  FakeWindow* w = find(label);
  if (!w) return Err{"window not found"};
  return f(*w);
}

Status FakeShell::show(const std::string& label) {
  return with_window("show", label, [](FakeWindow& w) -> Status { w.visible = true; return {}; });
}
Status FakeShell::hide(const std::string& label) {
  return with_window("hide", label, [](FakeWindow& w) -> Status {
    w.visible = false;
    w.focused = false;
    return {};
  });
}
Status FakeShell::focus(const std::string& label) {
  return with_window("focus", label, [this](FakeWindow& w) -> Status {
    // Clearing every window first leaves at most one focused; visibility isn't touched.
    for (auto& [_, other] : windows_) other.focused = false;
    // Like a window manager's activation: the window comes back from the taskbar.
    w.focused = true;
    w.minimized = false;
    return {};
  });
}
Status FakeShell::minimize(const std::string& label) {
  return with_window("minimize", label, [](FakeWindow& w) -> Status {
    // A minimized window counts as visible but loses focus; restore clears only the minimized
    // flag, so focus must be given back with focus().
    w.minimized = true;
    w.visible = true;
    w.focused = false;
    return {};
  });
}
Status FakeShell::restore(const std::string& label) {
  return with_window("restore", label, [](FakeWindow& w) -> Status {
    w.minimized = false;
    return {};
  });
}
Status FakeShell::close(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (auto s = record("close", label); !s) return s;
    if (!find(label)) return Err{"window not found"};
  }
  // The lock is released before the event is sent, so the window handler runs without it; close
  // answers success even when the handler cancels.
  send_window_event({label, CloseRequested{}});
  return {};
}
Status FakeShell::set_inner_size(const std::string& label, PhysicalSize size) {
  return with_window("set_inner_size", label, [size](FakeWindow& w) -> Status {
    // The frame is the window's current outer minus inner height: 800x600 inside 800x630 gives 30,
    // so a new size 1024x768 makes outer 1024x798.
    const uint32_t frame = w.outer.height - w.inner.height;
    w.inner = size;
    w.outer = {size.width, size.height + frame};
    return {};
  });
}
Status FakeShell::set_outer_position(const std::string& label, PhysicalPos pos) {
  return with_window("set_outer_position", label, [pos](FakeWindow& w) -> Status { w.position = pos; return {}; });
}
Result<PhysicalSize> FakeShell::inner_size(const std::string& label) {
  return with_window("inner_size", label, [](FakeWindow& w) -> Result<PhysicalSize> { return w.inner; });
}
Result<PhysicalSize> FakeShell::outer_size(const std::string& label) {
  return with_window("outer_size", label, [](FakeWindow& w) -> Result<PhysicalSize> { return w.outer; });
}
Result<PhysicalPos> FakeShell::outer_position(const std::string& label) {
  return with_window("outer_position", label, [](FakeWindow& w) -> Result<PhysicalPos> { return w.position; });
}
Result<std::optional<Monitor>> FakeShell::current_monitor(const std::string& label) {
  return with_window("current_monitor", label,
                     [](FakeWindow& w) -> Result<std::optional<Monitor>> { return w.monitor; });
}
Status FakeShell::start_dragging(const std::string& label) {
  // Only records the call and checks that the window exists.
  return with_window("start_dragging", label, [](FakeWindow&) -> Status { return {}; });
}

Status FakeShell::set_app_menu(const Menu& menu) {
  std::lock_guard lock(mutex_);
  if (auto s = record("set_app_menu"); !s) return s;
  app_menu_ = menu;
  return {};
}

Status FakeShell::create_tray(const std::string& id, const Menu& menu) {
  std::lock_guard lock(mutex_);
  if (auto s = record("create_tray", id); !s) return s;
  // Creating an existing id replaces that tray, dropping its tooltip and making it visible again.
  trays_[id] = Tray{menu, std::nullopt};
  return {};
}

bool FakeShell::has_tray(const std::string& id) {
  expect_main_thread("has_tray");
  std::lock_guard lock(mutex_);
  return trays_.count(id) > 0;
}

// Neither recorded nor thread-checked; an unknown id answers false.
bool FakeShell::tray_visible(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it != trays_.end() && it->second.visible;
}

Status FakeShell::set_tray_menu(const std::string& id, const Menu& menu) {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so an update to a missing tray still appears in calls() before
  // failing.
  if (auto s = record("set_tray_menu", id); !s) return s;
  auto it = trays_.find(id);
  if (it == trays_.end()) return Err{"tray not found"};
  it->second.menu = menu;
  return {};
}

Status FakeShell::set_tray_tooltip(const std::string& id, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (auto s = record("set_tray_tooltip", id); !s) return s;
  auto it = trays_.find(id);
  if (it == trays_.end()) return Err{"tray not found"};
  it->second.tooltip = text;
  return {};
}

Status FakeShell::emit(const std::string& event, const Json& payload,
                       const std::optional<std::string>& label) {
  std::lock_guard lock(mutex_);
  // record skips the thread check for "emit", so events may be emitted from worker threads.
  if (auto s = record("emit", event); !s) return s;
  emitted_.push_back({event, payload, label});
  return {};
}

void FakeShell::on_menu(std::function<void(const std::string&)> handler) {
  expect_main_thread("on_menu");
  std::lock_guard lock(mutex_);
  // Each on_* setter replaces the previous handler; there is one per kind.
  menu_handler_ = std::move(handler);
}

void FakeShell::on_window_event(std::function<bool(const WindowEvent&)> handler) {
  expect_main_thread("on_window_event");
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

void FakeShell::on_menu_check(std::function<std::optional<bool>(const std::string&)> handler) {
  expect_main_thread("on_menu_check");
  std::lock_guard lock(mutex_);
  menu_check_handler_ = std::move(handler);
}

std::optional<bool> FakeShell::menu_check(const std::string& id) {
  expect_main_thread("menu_check");
  std::function<std::optional<bool>(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = menu_check_handler_;
  }
  // Without a registered handler the answer is nullopt.
  return handler ? handler(id) : std::nullopt;
}

void FakeShell::on_page_call(std::function<void(PageCall, Reply)> handler) {
  expect_main_thread("on_page_call");
  std::lock_guard lock(mutex_);
  page_handler_ = std::move(handler);
}

int FakeShell::run(std::function<Status()> ready) {
  expect_main_thread("run");
  // When ready fails the queue isn't drained and 1 is returned; otherwise posted work runs until
  // none is left and the code set by exit(), or 0, is returned.
  if (auto s = ready(); !s) return 1;
  run_posted();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

bool FakeShell::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // Never refuses work and has no thread check, so any thread may post; nothing runs until
  // run_posted or run.
  posted_.push_back(std::move(work));
  return true;
}

Status FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  if (auto s = record("exit"); !s) return s;
  // Only stores the code; nothing is stopped, and run reads it after draining the queue.
  exit_code_ = code;
  return {};
}

void FakeShell::restart() {
  expect_main_thread("restart");
  std::lock_guard lock(mutex_);
  // Appended directly rather than through record, so fail("restart") has no effect on it.
  calls_.push_back("restart");
  restarted_ = true;
}

}  // namespace nomlark::platform
