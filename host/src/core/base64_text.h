#pragma once
// What strict base64 readers check before handing text to the decoder.

#include <cstddef>
#include <optional>
#include <string_view>

namespace nomlark {

// The offset of the first byte that is neither in the standard base64 alphabet
// (A-Z a-z 0-9 "+" "/") nor "=". libsodium's decoder reads a byte above 0x7F
// as a negative char and takes it for "/", so that one signature could be
// spelt in many ways: such bytes must be refused before decoding.
std::optional<std::size_t> find_outside_base64(std::string_view text);

}  // namespace nomlark
