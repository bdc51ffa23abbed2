#pragma once
// Whether the system's package manager installed the running host: then its
// updates come through the system's software updates, and the host never
// replaces the executable the package manager owns.

#include <filesystem>
#include <optional>

namespace nomlark::native_update {

// The file the package installs beside the program, relative to the folder
// above the executable's (/usr for /usr/bin/nomlark).
inline constexpr const char* kPackageMarker = "share/nomlark/installed-by-package";

// True when the marker lies beside the executable at `exe`: a package's
// program (installed, or unpacked for a test) and never a build folder's,
// which holds no such file.
bool installed_by_package(const std::optional<std::filesystem::path>& exe);

}  // namespace nomlark::native_update
