#pragma once

#include <filesystem>
#include <optional>

#include "core/build_config.h"
#include "platform/shell.h"

namespace nomlark {

// The application data folder: the roaming data folder joined with the
// identifier; nothing when the platform has no such folder.
inline std::optional<std::filesystem::path> app_data_dir(platform::OsServices& os,
                                                         const BuildConfig& config) {
  auto roaming = os.roaming_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / config.identifier;
}

}  // namespace nomlark
