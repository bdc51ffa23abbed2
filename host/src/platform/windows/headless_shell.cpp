#include "platform/windows/headless_shell.h"

#include <cmath>

namespace nomlark::platform {

template <class F>
auto HeadlessShell::with_window(const std::string& label, F&& f) -> decltype(f(std::declval<Window&>())) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return Err{"window not found: " + label};
  return f(it->second);
}

Status HeadlessShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (windows_.count(options.label)) return Err{"a window labelled " + options.label + " already exists"};
  const PhysicalSize size{static_cast<uint32_t>(std::lround(options.width)),
                          static_cast<uint32_t>(std::lround(options.height))};
  windows_.emplace(options.label, Window{options, {}, size});
  return {};
}

bool HeadlessShell::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.count(label) != 0;
}

Status HeadlessShell::show(const std::string& label) {
  return with_window(label, [](Window&) -> Status { return {}; });
}

Status HeadlessShell::hide(const std::string& label) {
  return with_window(label, [](Window&) -> Status { return {}; });
}

Status HeadlessShell::focus(const std::string& label) {
  return with_window(label, [](Window&) -> Status { return {}; });
}

Status HeadlessShell::minimize(const std::string& label) {
  return with_window(label, [](Window&) -> Status { return {}; });
}

Status HeadlessShell::close(const std::string& label) {
  if (!has_window(label)) return Err{"window not found: " + label};
  // The handler may cancel the close, as a window manager's close would allow.
  if (window_handler_ && window_handler_({label, CloseRequested{}})) return {};
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  return {};
}

Status HeadlessShell::set_inner_size(const std::string& label, PhysicalSize size) {
  return with_window(label, [&](Window& w) -> Status {
    w.size = size;
    return {};
  });
}

Status HeadlessShell::set_outer_position(const std::string& label, PhysicalPos pos) {
  return with_window(label, [&](Window& w) -> Status {
    w.position = pos;
    return {};
  });
}

Result<PhysicalSize> HeadlessShell::inner_size(const std::string& label) {
  return with_window(label, [](Window& w) -> Result<PhysicalSize> { return w.size; });
}

Result<PhysicalSize> HeadlessShell::outer_size(const std::string& label) {
  return with_window(label, [](Window& w) -> Result<PhysicalSize> { return w.size; });
}

Result<PhysicalPos> HeadlessShell::outer_position(const std::string& label) {
  return with_window(label, [](Window& w) -> Result<PhysicalPos> { return w.position; });
}

Result<std::optional<Monitor>> HeadlessShell::current_monitor(const std::string& label) {
  // No display: a window is on no monitor, so nothing is fitted to one.
  return with_window(label, [](Window&) -> Result<std::optional<Monitor>> { return std::optional<Monitor>{}; });
}

Status HeadlessShell::start_dragging(const std::string& label) {
  return with_window(label, [](Window&) -> Status { return {}; });
}

Status HeadlessShell::set_app_menu(const Menu&) { return {}; }

Status HeadlessShell::create_tray(const std::string& id, const Menu& menu) {
  std::lock_guard lock(mutex_);
  trays_.insert_or_assign(id, menu);
  return {};
}

bool HeadlessShell::has_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  return trays_.count(id) != 0;
}

bool HeadlessShell::tray_visible(const std::string&) { return false; }

Status HeadlessShell::set_tray_menu(const std::string& id, const Menu& menu) {
  std::lock_guard lock(mutex_);
  const auto it = trays_.find(id);
  if (it == trays_.end()) return Err{"tray not found: " + id};
  it->second = menu;
  return {};
}

Status HeadlessShell::set_tray_tooltip(const std::string& id, const std::string&) {
  std::lock_guard lock(mutex_);
  if (!trays_.count(id)) return Err{"tray not found: " + id};
  return {};
}

Status HeadlessShell::emit(const std::string&, const Json&, const std::optional<std::string>&) {
  // No page listens; the event fails only as a real shell's would, once the loop is gone.
  std::lock_guard lock(mutex_);
  if (loop_gone_) return Err{"the event loop has ended"};
  return {};
}

void HeadlessShell::on_menu(std::function<void(const std::string&)>) {}

void HeadlessShell::on_window_event(std::function<bool(const WindowEvent&)> handler) {
  window_handler_ = std::move(handler);
}

void HeadlessShell::on_page_call(std::function<void(PageCall, Reply)>) {}

int HeadlessShell::run(std::function<Status()> ready) {
  if (auto started = ready(); !started) stop(1);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return !posted_.empty() || exit_code_; });
    if (posted_.empty()) break;
    auto work = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
  loop_gone_ = true;
  return *exit_code_;
}

bool HeadlessShell::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (loop_gone_) return false;
    posted_.push_back(std::move(work));
  }
  work_ready_.notify_one();
  return true;
}

Status HeadlessShell::exit(int code) {
  stop(code);
  return {};
}

void HeadlessShell::restart() {
  // Starting the executable again needs the real shell's process handling;
  // the stand-in ends the loop as a quit would.
  stop(0);
}

void HeadlessShell::stop(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  work_ready_.notify_one();
}

}  // namespace nomlark::platform
