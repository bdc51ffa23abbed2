#pragma once
// Typed reading of JSON values with the reader's own error wording, for
// command arguments and files read leniently.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "core/result.h"

namespace nomlark {

using Json = nlohmann::json;

// "integer `5`", "string \"a\"", "null", "map", ... as the reader names a value.
std::string describe_json(const Json& value);

// "invalid type: <description>, expected <expected>"
Err invalid_type(const Json& value, const char* expected);
// "missing field `<name>`"
Err missing_field(const char* name);

Result<std::string> read_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<int64_t> read_i64(const Json& value);
Result<uint64_t> read_u64(const Json& value);
Result<int32_t> read_i32(const Json& value);

// Deeper than any document the host reads or writes. Copying, comparing,
// writing and logging a value recurse once per level, so a document of a few
// thousand levels would overflow a thread's stack (1 MiB on Windows).
inline constexpr int kMaxJsonDepth = 64;

// Parses text as JSON; the error is the reader's message. Every failure of the
// reader is an error value, never an exception: malformed text, a number
// beyond the range of a double such as 1e999999, and arrays and objects nested
// more than `max_depth` deep.
Result<Json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace nomlark
