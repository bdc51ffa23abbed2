#pragma once
// A string's bytes as the byte span that the file and signature calls take.
#include <span>
#include <string>

namespace nomlark::testing {

inline std::span<const unsigned char> as_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace nomlark::testing
