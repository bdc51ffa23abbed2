#pragma once
// Putting a verified release in place.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace nomlark::native_update {

// Arguments that make the Windows installer run with progress only and no questions.
inline const std::vector<std::string> kPassiveInstallArgs = {"/passive"};

enum class Installed {
  ExecutableReplaced,  // the new executable is in place; the host still runs the old one
  InstallerStarted,    // the installer runs; the host must end
};

// Puts a verified release in place the platform's way: Linux replaces the
// running executable, Windows starts the installer.
Result<Installed> install_release(platform::OsServices& os, std::span<const unsigned char> bytes);

// Linux: writes `bytes` to a new file beside `exe`, gives it the running file's
// permissions with execute bits, and renames it over `exe`: the path names
// either the old or the new executable, never a partial one.
Status replace_executable(const std::filesystem::path& exe, std::span<const unsigned char> bytes);

// Writes the installer to a new file in the temp folder and starts it in
// passive mode.
Status start_installer(platform::OsServices& os, std::span<const unsigned char> bytes);

// Whether `name` is one start_installer gives the files it writes:
// "nomlark-setup-", 16 lower-case hexadecimal digits, ".exe".
bool is_written_installer_name(const std::string& name);

// The installers in `temp` that start_installer wrote, and nothing else.
std::vector<std::filesystem::path> written_installers(const std::filesystem::path& temp);

// Removes the files; answers those that stay (on Windows a running
// program's file cannot be removed).
std::vector<std::filesystem::path> remove_files(std::vector<std::filesystem::path> files);

// Removes the installers an earlier run wrote, on a thread of its own, trying
// again for a while: the installer that started this host may still be
// finishing. Only files there at the call are touched, never one this run
// writes later.
void clean_up_written_installers(const std::filesystem::path& temp);

}  // namespace nomlark::native_update
