#include "widgets/desktop_widgets.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>

namespace nomlark::widgets {
namespace {

constexpr const char* kMainLabel = "main";

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // istream::read turns read errors (a folder opens, then fails with EISDIR)
  // into badbit; a streambuf iterator would throw them instead.
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

Positions read_positions(const std::optional<std::filesystem::path>& file) {
  if (!file) return {};
  auto text = read_text(*file);
  if (!text) return {};
  auto positions = parse_widget_positions(*text);
  if (!positions) return {};
  return std::move(*positions);
}

void sleep_for(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

}  // namespace

DesktopWidgets::DesktopWidgets(Positions positions, uint16_t port, std::optional<std::filesystem::path> file,
                               SaverOptions saver)
    : positions_(Snapshot{std::move(positions), 0}),
      save_pending_(false),
      port_(port),
      file_(std::move(file)),
      saver_{saver.delay, saver.sleep ? std::move(saver.sleep) : sleep_for} {}

Result<std::optional<Pos>> DesktopWidgets::position(const std::string& kind) {
  return positions_.with([&](Snapshot& s) -> std::optional<Pos> {
    auto it = s.positions.find(kind);
    if (it == s.positions.end()) return std::nullopt;
    return it->second;
  });
}

Result<Positions> DesktopWidgets::positions() {
  return positions_.with([](Snapshot& s) { return s.positions; });
}

void DesktopWidgets::set_payload(Json payload) {
  (void)payload_.with([&](std::optional<Json>& stored) { stored = std::move(payload); });
}

Json DesktopWidgets::payload() {
  auto stored = payload_.copy();
  if (!stored || !*stored) return nullptr;
  return **stored;
}

void DesktopWidgets::record_move(const std::string& kind, Pos pos) {
  const auto stored = positions_.with([&](Snapshot& s) {
    s.positions[kind] = pos;
    ++s.generation;
  });
  if (!stored) return;
  const auto schedule = save_pending_.with([](bool& pending) {
    if (pending) return false;
    pending = true;
    return true;
  });
  if (!schedule || !*schedule) return;
  try {
    std::thread([self = shared_from_this()] { self->save(); }).detach();
  } catch (const std::system_error&) {
    // No thread, no save: the next move schedules one again.
    (void)save_pending_.with([](bool& pending) { pending = false; });
  }
}

void DesktopWidgets::save() {
  saver_.sleep(saver_.delay);
  (void)save_pending_.with([](bool& pending) { pending = false; });
  auto snapshot = positions_.copy();
  if (!snapshot) return;
  file_.write(snapshot->generation, snapshot->positions);
}

std::shared_ptr<DesktopWidgets> load_widget_positions(std::optional<std::filesystem::path> file, uint16_t port) {
  return load_widget_positions(std::move(file), port, SaverOptions{});
}

std::shared_ptr<DesktopWidgets> load_widget_positions(std::optional<std::filesystem::path> file, uint16_t port,
                                                      SaverOptions saver) {
  auto positions = read_positions(file);
  return std::make_shared<DesktopWidgets>(std::move(positions), port, std::move(file), std::move(saver));
}

Status create_widget_window(DesktopWidgets& widgets, platform::WindowShell& shell, const WidgetKind& kind) {
  auto remembered = widgets.position(kind.name);
  if (!remembered) return remembered.err();

  platform::WindowOptions options;
  options.label = kWidgetLabelPrefix + kind.name;
  options.url = "http://localhost:" + std::to_string(widgets.port()) + "/desktop-widget.html?kind=" + kind.name;
  options.title = "Nomlark";
  options.width = kind.width;
  options.height = kind.height;
  options.resizable = false;
  options.decorations = false;
  options.transparent = true;
  options.always_on_bottom = true;
  options.focused = false;
  options.visible_on_all_workspaces = true;
  options.skip_taskbar = true;
  options.shadow = false;
  options.app_menu = false;
  options.web_process_group = "widgets";
  options.gpu_compositing = false;
  if (auto created = shell.create_window(options); !created) return created;

  const platform::PhysicalPos place = *remembered ? platform::PhysicalPos{(*remembered)->x, (*remembered)->y}
                                                  : default_widget_position(shell, options.label, kind.name);
  (void)shell.set_outer_position(options.label, place);
  return {};
}

platform::PhysicalPos default_widget_position(platform::WindowShell& shell, const std::string& label,
                                              const std::string& kind) {
  double width = 1440;
  double scale = 1.0;
  if (auto monitor = shell.current_monitor(label); monitor && *monitor) {
    width = (*monitor)->size.width;
    scale = (*monitor)->scale_factor;
  }
  return widget_position_on(kind, width, scale);
}

Status desktop_widgets_set(DesktopWidgets& widgets, platform::WindowShell& shell,
                           const std::vector<std::string>& kinds) {
  for (const auto& kind : widget_kinds()) {
    const std::string label = kWidgetLabelPrefix + kind.name;
    const bool wanted = std::find(kinds.begin(), kinds.end(), kind.name) != kinds.end();
    const bool open = shell.has_window(label);
    if (wanted && !open) {
      if (auto created = create_widget_window(widgets, shell, kind); !created) return created;
    } else if (!wanted && open) {
      if (auto closed = shell.close(label); !closed) return closed;
    }
  }
  return {};
}

void desktop_widgets_payload_set(DesktopWidgets& widgets, Json payload) { widgets.set_payload(std::move(payload)); }

Json desktop_widget_payload(DesktopWidgets& widgets) { return widgets.payload(); }

void desktop_widget_open(platform::WindowShell& shell, const std::string& link) {
  if (shell.has_window(kMainLabel)) {
    (void)shell.show(kMainLabel);
    (void)shell.focus(kMainLabel);
  }
  (void)shell.emit("desktop-widget-link", Json(link), std::string(kMainLabel));
}

void record_widget_move(DesktopWidgets& widgets, const std::string& label, int32_t x, int32_t y) {
  const std::string prefix = kWidgetLabelPrefix;
  if (!label.starts_with(prefix)) return;
  widgets.record_move(label.substr(prefix.size()), Pos{x, y});
}

}  // namespace nomlark::widgets
