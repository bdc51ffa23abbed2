#pragma once
// JSON text of `depth` arrays nested in one another: "[[[]]]" for 3, the
// input that readers with a nesting limit must refuse without recursing.
#include <string>

namespace nomlark::test {

inline std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace nomlark::test
