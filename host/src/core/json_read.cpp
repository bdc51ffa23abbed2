#include "core/json_read.h"

#include <limits>

namespace nomlark {

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Err invalid_type(const Json& value, const char* expected) {
  return Err{"invalid type: " + describe_json(value) + ", expected " + expected};
}

Err missing_field(const char* name) { return Err{std::string("missing field `") + name + "`"}; }

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<int64_t> read_i64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
    return Err{"invalid value: integer `" + value.dump() + "`, expected i64"};
  }
  return invalid_type(value, "i64");
}

Result<uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) return Err{"invalid value: integer `" + value.dump() + "`, expected u64"};
  return invalid_type(value, "u64");
}

Result<int32_t> read_i32(const Json& value) {
  auto wide = read_i64(value);
  if (!wide) return invalid_type(value, "i32");
  if (*wide < std::numeric_limits<int32_t>::min() || *wide > std::numeric_limits<int32_t>::max())
    return Err{"invalid value: integer `" + value.dump() + "`, expected i32"};
  return static_cast<int32_t>(*wide);
}

Result<Json> parse_json(std::string_view text, int max_depth) {
  bool too_deep = false;
  // The reader itself does not recurse; the depth is held because copying,
  // comparing and writing a value do (kMaxJsonDepth).
  const Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
    if (event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start) return true;
    if (depth >= max_depth) too_deep = true;
    return !too_deep;
  };
  try {
    Json value = Json::parse(text, limit);
    if (too_deep) return Err{"nested deeper than " + std::to_string(max_depth) + " levels"};
    return value;
  } catch (const Json::exception& e) {
    return Err{e.what()};
  }
}

}  // namespace nomlark
