/*
 * Provides the Linux OS services through GLib and GIO: the user's data and temp folders, the
 * running executable's path, opening a URL with the desktop's default handler, and starting an
 * installer as a separate process. Each call stands alone, with no shared state; the two launching
 * calls report failure as an Err carrying GLib's own message.
 */
#include "platform/linux/linux_os.h"

#include <gio/gio.h>
#include <glib.h>

#include <system_error>

namespace nomlark::platform {

std::optional<std::filesystem::path> LinuxOs::roaming_data_dir() {
  // $XDG_DATA_HOME, or ~/.local/share.
  const char* dir = g_get_user_data_dir();
  // An unset or empty data folder gives no path rather than an empty or relative one.
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

std::filesystem::path LinuxOs::temp_dir() { return g_get_tmp_dir(); }

Status LinuxOs::open_url(const std::string& url) {
  // GIO hands the URL to the desktop's default handler; no shell is involved.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no handler for the URL";
    if (error) g_error_free(error);
    return Err{text};
  }
  return {};
}

std::optional<std::filesystem::path> LinuxOs::current_exe() {
  std::error_code ec;
  // The kernel's link for the running process resolves to the executable's absolute path; any read
  // error gives no path.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

Status LinuxOs::start_installer(const std::filesystem::path& path, const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  std::string program = path.string();
  argv.push_back(program.data());
  // argv needs mutable, NUL-terminated strings that outlive the spawn call, so the arguments are
  // copied into locals whose buffers argv points into.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  // g_spawn_async expects argv to end with a null pointer.
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_SEARCH_PATH the program is run from the path as given, not looked up on PATH,
  // and GLib reaps the child itself.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "the installer could not be started";
    if (error) g_error_free(error);
    return Err{text};
  }
  return {};
}

}  // namespace nomlark::platform
