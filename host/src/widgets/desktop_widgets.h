#pragma once
// Desktop widgets: small undecorated windows below all others, each showing
// the widget page of the web build at a remembered or default place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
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

inline constexpr const char* kWidgetLabelPrefix = "widget-";
inline constexpr const char* kPositionsFileName = "desktop-widgets.json";

// Both kinds, in the order every walk over them uses.
const std::vector<WidgetKind>& widget_kinds();

// Kind name -> outer top-left corner in physical pixels.
using Positions = std::map<std::string, Pos>;

// Reads the positions file's text: an object of {x,y} objects or [x,y]
// arrays with 32-bit integer coordinates; the error is the reader's text.
Result<Positions> parse_widget_positions(std::string_view text);
// The compact form the file holds.
std::string serialize_widget_positions(const Positions& positions);

// The place of a kind's first window on a monitor `monitor_width` physical
// pixels wide: "cat" 24 logical pixels from the right edge, "today" 16 to its left.
platform::PhysicalPos widget_position_on(const std::string& kind, double monitor_width, double scale);

// Writes snapshots of the positions to one file, one writer at a time; a
// snapshot older than the one already written is dropped, so a slow save
// can never put back an earlier position.
class PositionsFile {
 public:
  explicit PositionsFile(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
  const std::optional<std::filesystem::path>& path() const { return path_; }
  // Failures are ignored: the map in memory stays authoritative.
  void write(uint64_t generation, const Positions& snapshot);

 private:
  const std::optional<std::filesystem::path> path_;
  std::mutex mutex_;
  uint64_t written_ = 0;
};

struct SaverOptions {
  std::chrono::milliseconds delay{500};
  // How the saver waits out the delay; tests hand in one they control.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class DesktopWidgets : public std::enable_shared_from_this<DesktopWidgets> {
 public:
  DesktopWidgets(Positions positions, uint16_t port, std::optional<std::filesystem::path> file,
                 SaverOptions saver = {});

  uint16_t port() const { return port_; }
  Result<std::optional<Pos>> position(const std::string& kind);
  Result<Positions> positions();

  void set_payload(Json payload);
  Json payload();

  // Stores the position and schedules one save unless one is already pending.
  void record_move(const std::string& kind, Pos pos);

 private:
  struct Snapshot {
    Positions positions;
    uint64_t generation = 0;
  };
  void save();

  Guarded<std::optional<Json>> payload_;
  Guarded<Snapshot> positions_;
  Guarded<bool> save_pending_;
  const uint16_t port_;
  PositionsFile file_;
  const SaverOptions saver_;
};

// Reads desktop-widgets.json leniently ({x,y} objects or [x,y] arrays); any
// problem gives an empty map. `file` is empty when there is no data folder.
std::shared_ptr<DesktopWidgets> load_widget_positions(std::optional<std::filesystem::path> file,
                                                      uint16_t port);
std::shared_ptr<DesktopWidgets> load_widget_positions(std::optional<std::filesystem::path> file,
                                                      uint16_t port, SaverOptions saver);

Status desktop_widgets_set(DesktopWidgets& widgets, platform::WindowShell& shell,
                           const std::vector<std::string>& kinds);
void desktop_widgets_payload_set(DesktopWidgets& widgets, Json payload);
Json desktop_widget_payload(DesktopWidgets& widgets);
void desktop_widget_open(platform::WindowShell& shell, const std::string& link);

// From the window-event route, for every move of a "widget-" window.
void record_widget_move(DesktopWidgets& widgets, const std::string& label, int32_t x, int32_t y);

// Opens the window of one kind and places it; fails with the shell's text.
Status create_widget_window(DesktopWidgets& widgets, platform::WindowShell& shell, const WidgetKind& kind);

platform::PhysicalPos default_widget_position(platform::WindowShell& shell, const std::string& label,
                                              const std::string& kind);

}  // namespace nomlark::widgets
