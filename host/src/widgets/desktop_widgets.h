#pragma once
// Desktop widgets: small undecorated windows below all others, each showing
// the widget page of the web build at a remembered or default place.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_read.h"
#include "core/result.h"
#include "platform/shell.h"

namespace nomlark::widgets {

struct Pos {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Pos&) const = default;
};

struct WidgetKind {
  std::string name;
  double width;
  double height;
};

class DesktopWidgets;

// Reads desktop-widgets.json leniently ({x,y} objects or [x,y] arrays); any
// problem gives an empty map. `file` is empty when there is no data folder.
std::shared_ptr<DesktopWidgets> load_widget_positions(std::optional<std::filesystem::path> file,
                                                      uint16_t port);

Status desktop_widgets_set(DesktopWidgets& widgets, platform::WindowShell& shell,
                           const std::vector<std::string>& kinds);
void desktop_widgets_payload_set(DesktopWidgets& widgets, Json payload);
Json desktop_widget_payload(DesktopWidgets& widgets);
void desktop_widget_open(platform::WindowShell& shell, const std::string& link);

// From the window-event route, for every move of a "widget-" window.
void record_widget_move(DesktopWidgets& widgets, const std::string& label, int32_t x, int32_t y);

platform::PhysicalPos default_widget_position(platform::WindowShell& shell, const std::string& label,
                                              const std::string& kind);

}  // namespace nomlark::widgets
