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

namespace {

// The library's own builder of values, refusing a container nested more than
// `max_depth` deep the moment it opens. A plain parse stays linear in the
// text; the library's parser callback, the other way to hold the depth, scans
// the enclosing container each time a value in it closes.
class DepthBoundBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  DepthBoundBuilder(Json& result, int max_depth) : builder_(result), max_depth_(max_depth) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) { return builder_.number_float(value, text); }
  bool string(string_t& value) { return builder_.string(value); }
  bool binary(binary_t& value) { return builder_.binary(value); }
  bool key(string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return builder_.parse_error(position, token, error);
  }

 private:
  bool enter() { return ++depth_ <= max_depth_; }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  int max_depth_;
  int depth_ = 0;
};

}  // namespace

Result<Json> parse_json(std::string_view text, int max_depth) {
  Json value;
  // The reader itself does not recurse; the depth is held because copying,
  // comparing and writing a value do (kMaxJsonDepth).
  DepthBoundBuilder builder(value, max_depth);
  try {
    // Malformed text throws; only the depth bound stops the parse quietly.
    if (!Json::sax_parse(text, &builder)) return Err{"nested deeper than " + std::to_string(max_depth) + " levels"};
    return value;
  } catch (const Json::exception& e) {
    return Err{e.what()};
  }
}

}  // namespace nomlark
