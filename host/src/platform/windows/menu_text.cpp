#include "platform/windows/menu_text.h"

#include <windows.h>

#include <cctype>

namespace nomlark::platform {

std::optional<Accelerator> parse_accelerator(const std::string& accelerator) {
  Accelerator out;
  std::size_t start = 0;
  for (;;) {
    const auto plus = accelerator.find('+', start);
    const std::string part = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
        out.key = static_cast<std::uint16_t>(std::toupper(static_cast<unsigned char>(part[0])));
        out.text += static_cast<char>(out.key);
        return out;
      }
      if (part.size() >= 2 && part.size() <= 3 && part[0] == 'F' &&
          part.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int n = std::stoi(part.substr(1));
        if (n < 1 || n > 24) return std::nullopt;
        out.key = static_cast<std::uint16_t>(VK_F1 + n - 1);
        out.text += part;
        return out;
      }
      return std::nullopt;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      out.flags |= FCONTROL;
      out.text += "Ctrl+";
    } else if (part == "Shift") {
      out.flags |= FSHIFT;
      out.text += "Shift+";
    } else if (part == "Alt") {
      out.flags |= FALT;
      out.text += "Alt+";
    } else {
      return std::nullopt;
    }
    start = plus + 1;
  }
}

std::string menu_item_text(const std::string& label, const std::optional<Accelerator>& accelerator) {
  std::string text;
  text.reserve(label.size() + 8);
  for (const char c : label) {
    text += c;
    if (c == '&') text += '&';
  }
  if (accelerator) text += "\t" + accelerator->text;
  return text;
}

}  // namespace nomlark::platform
