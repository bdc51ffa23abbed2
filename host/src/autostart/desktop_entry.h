#pragma once
// The XDG autostart entry of the host (a desktop entry file): written by the
// host, read back each time the menu asks, and possibly changed meanwhile
// by the desktop's settings or the user.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nomlark::autostart {

// The entry that starts `exe` with the sign-in argument.
std::string autostart_desktop_entry(const std::filesystem::path& exe, std::string_view product_name,
                                    std::string_view identifier);

// What an entry says: whether the desktop starts it (not Hidden, not
// switched off in the desktop's settings), and the program its Exec line
// names, unquoted; none when the entry has no usable Exec line.
struct DesktopEntryReading {
  bool switched_on = false;
  std::optional<std::string> program;
};
DesktopEntryReading read_desktop_entry(std::string_view text);

// The file name of the entry: "<identifier>.desktop".
std::string desktop_entry_file_name(std::string_view identifier);

}  // namespace nomlark::autostart
