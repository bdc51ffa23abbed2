#pragma once

#include <filesystem>
#include <optional>

namespace nomlark {

// The file this process runs from. On Linux, after a self-update replaced
// it, the kernel names the old file with " (deleted)" added while the new one
// is where it was: the path is the one without the suffix.
std::optional<std::filesystem::path> running_executable();

}  // namespace nomlark
