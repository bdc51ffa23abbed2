#pragma once

#include "platform/shell.h"

namespace nomlark::platform {

// OS services on Linux: XDG folders and the desktop's default URL handler.
class LinuxOs final : public OsServices {
 public:
  std::optional<std::filesystem::path> roaming_data_dir() override;
  std::filesystem::path temp_dir() override;
  Status open_url(const std::string& url) override;
  std::optional<std::filesystem::path> current_exe() override;
  Status start_installer(const std::filesystem::path& path, const std::vector<std::string>& args) override;
};

}  // namespace nomlark::platform
