#include "widgets/desktop_widgets.h"

// Placeholder bodies until the widgets land.
namespace nomlark::widgets {

class DesktopWidgets {};

std::shared_ptr<DesktopWidgets> load_widget_positions(std::optional<std::filesystem::path>, uint16_t) {
  return std::make_shared<DesktopWidgets>();
}
Status desktop_widgets_set(DesktopWidgets&, platform::WindowShell&, const std::vector<std::string>&) { return {}; }
void desktop_widgets_payload_set(DesktopWidgets&, Json) {}
Json desktop_widget_payload(DesktopWidgets&) { return nullptr; }
void desktop_widget_open(platform::WindowShell&, const std::string&) {}
void record_widget_move(DesktopWidgets&, const std::string&, int32_t, int32_t) {}
platform::PhysicalPos default_widget_position(platform::WindowShell&, const std::string&, const std::string&) {
  return {};
}

}  // namespace nomlark::widgets
