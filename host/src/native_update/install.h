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

// Writes `bytes` to a new file beside `exe`, gives it the running file's
// permissions with execute bits, and renames it over `exe`: the path names
// either the old or the new executable, never a partial one.
Status replace_executable(const std::filesystem::path& exe, std::span<const unsigned char> bytes);

// Writes the installer to a new file in the temp folder and starts it in
// passive mode.
Status start_installer(platform::OsServices& os, std::span<const unsigned char> bytes);

}  // namespace nomlark::native_update
