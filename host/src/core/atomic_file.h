#pragma once
// Whole-file writes that appear atomically under their final name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nomlark {

// Writes `bytes` to `temp` (replacing it), flushes it to the disk, then renames
// it to `target`. A crash at any point leaves either the old target or the new
// one, never a part of it. The error text is the system's.
Status write_then_rename(const std::filesystem::path& temp, const std::filesystem::path& target,
                         std::string_view bytes);

}  // namespace nomlark
