#pragma once
// How menu values read on Win32: item texts (with '&' kept literal and the
// accelerator shown after a tab) and accelerators as accelerator-table keys.

#include <cstdint>
#include <optional>
#include <string>

namespace nomlark::platform {

// One accelerator-table entry: the virtual key and the FCONTROL / FSHIFT /
// FALT flags (FVIRTKEY is always set).
struct Accelerator {
  std::uint8_t flags = 0;
  std::uint16_t key = 0;
  std::string text;  // as shown in the menu: "Ctrl+Q"
  bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl+Q", "Ctrl+Shift+F5", "Alt+1": none for an unknown key or modifier.
std::optional<Accelerator> parse_accelerator(const std::string& accelerator);

// The item text: every '&' doubled (a single one would underline the next
// letter), then a tab and the accelerator's text when there is one.
std::string menu_item_text(const std::string& label, const std::optional<Accelerator>& accelerator);

}  // namespace nomlark::platform
