#include "autostart/desktop_entry.h"

#include "autostart/autostart.h"

namespace nomlark::autostart {
namespace {

// An argument of an Exec key: quoted, with the characters that quoting
// leaves special escaped by a backslash; then, as the value of a string
// key, every backslash doubled and "%" written as "%%" (a field code
// otherwise).
std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

// A key's value as the desktop-entry format unescapes it ("\s", "\n", "\t",
// "\r", "\\").
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return out;
}

// The first argument of an unescaped Exec value, with its quoting undone;
// none when the quoting is broken or there is nothing.
std::optional<std::string> exec_program(std::string_view exec) {
  std::size_t i = exec.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  std::string program;
  if (exec[i] != '"') {
    const auto end = exec.find(' ', i);
    program = std::string(exec.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
  } else {
    bool closed = false;
    for (++i; i < exec.size(); ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) {
        program += exec[++i];
      } else if (exec[i] == '"') {
        closed = true;
        break;
      } else {
        program += exec[i];
      }
    }
    if (!closed) return std::nullopt;
  }
  // "%%" is a literal "%" in an argument.
  std::string unpercented;
  for (std::size_t k = 0; k < program.size(); ++k) {
    unpercented += program[k];
    if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
  }
  if (unpercented.empty()) return std::nullopt;
  return unpercented;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string autostart_desktop_entry(const std::filesystem::path& exe, std::string_view product_name,
                                    std::string_view identifier) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + std::string(product_name) + "\n";
  text += "Exec=" + exec_argument(exe.string()) + " " + std::string(kSignInArgument) + "\n";
  text += "Icon=" + std::string(identifier) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

DesktopEntryReading read_desktop_entry(std::string_view text) {
  DesktopEntryReading reading;
  bool in_entry = false;
  bool seen_entry = false;
  bool hidden = false;
  bool switched_off = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const auto line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Keys of the main group only; a repeated group is not a valid file.
      in_entry = line == "[Desktop Entry]" && !seen_entry;
      seen_entry = seen_entry || in_entry;
      continue;
    }
    if (!in_entry) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    const auto value = trim(line.substr(equals + 1));
    if (key == "Hidden") hidden = value == "true";
    else if (key == "X-GNOME-Autostart-enabled") switched_off = value == "false";
    else if (key == "Exec") reading.program = exec_program(unescape_value(value));
  }
  reading.switched_on = seen_entry && !hidden && !switched_off && reading.program.has_value();
  return reading;
}

std::string desktop_entry_file_name(std::string_view identifier) { return std::string(identifier) + ".desktop"; }

}  // namespace nomlark::autostart
