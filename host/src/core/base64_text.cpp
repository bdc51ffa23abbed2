#include "core/base64_text.h"

namespace nomlark {

std::optional<std::size_t> find_outside_base64(std::string_view text) {
  const auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  };
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!in_alphabet(text[i])) return i;
  return std::nullopt;
}

}  // namespace nomlark
