#include <cmath>
#include <limits>

#include "core/atomic_file.h"
#include "widgets/desktop_widgets.h"

namespace nomlark::widgets {
namespace {

Result<Pos> read_pos(const Json& value) {
  if (value.is_object()) {
    if (!value.contains("x")) return missing_field("x");
    if (!value.contains("y")) return missing_field("y");
    auto x = read_i32(value.at("x"));
    if (!x) return x.err();
    auto y = read_i32(value.at("y"));
    if (!y) return y.err();
    return Pos{*x, *y};
  }
  if (value.is_array()) {
    if (value.size() != 2) {
      return Err{"invalid length " + std::to_string(value.size()) + ", expected struct Pos with 2 elements"};
    }
    auto x = read_i32(value.at(0));
    if (!x) return x.err();
    auto y = read_i32(value.at(1));
    if (!y) return y.err();
    return Pos{*x, *y};
  }
  return invalid_type(value, "struct Pos");
}

// Float to i32 the way a saturating cast does it: toward zero, clamped, NaN as 0.
int32_t saturating_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(value));
}

}  // namespace

const std::vector<WidgetKind>& widget_kinds() {
  static const std::vector<WidgetKind> kinds{{"cat", 170, 170}, {"today", 344, 170}};
  return kinds;
}

Result<Positions> parse_widget_positions(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return json.err();
  if (!json->is_object()) return invalid_type(*json, "a map");
  Positions positions;
  for (const auto& [kind, value] : json->items()) {
    auto pos = read_pos(value);
    if (!pos) return pos.err();
    positions[kind] = *pos;
  }
  return positions;
}

std::string serialize_widget_positions(const Positions& positions) {
  Json out = Json::object();
  for (const auto& [kind, pos] : positions) out[kind] = {{"x", pos.x}, {"y", pos.y}};
  return out.dump();
}

platform::PhysicalPos widget_position_on(const std::string& kind, double monitor_width, double scale) {
  double x = monitor_width - 24 * scale - 170 * scale;
  if (kind != "cat") x -= 16 * scale + 344 * scale;
  return {saturating_i32(x), saturating_i32(48 * scale)};
}

void PositionsFile::write(uint64_t generation, const Positions& snapshot) {
  if (!path_) return;
  std::lock_guard lock(mutex_);
  if (generation <= written_) return;
  std::error_code ec;
  std::filesystem::create_directories(path_->parent_path(), ec);
  // Quit does not wait for the saver: a process ended mid-write must leave the
  // old file whole.
  auto temp = *path_;
  temp += ".tmp";
  if (!write_then_rename(temp, *path_, serialize_widget_positions(snapshot))) {
    std::filesystem::remove(temp, ec);
    return;
  }
  written_ = generation;
}

}  // namespace nomlark::widgets
