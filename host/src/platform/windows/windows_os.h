#pragma once

#include "platform/shell.h"

namespace nomlark::platform {

// OS services on Windows: known folders and the shell's default handlers.
class WindowsOs final : public OsServices {
 public:
  std::optional<std::filesystem::path> roaming_data_dir() override;
  std::filesystem::path temp_dir() override;
  Status open_url(const std::string& url) override;
  std::optional<std::filesystem::path> current_exe() override;
  Status start_installer(const std::filesystem::path& path, const std::vector<std::string>& args) override;
};

// One command line from arguments, quoted so that the program's C runtime
// splits it back into exactly these arguments.
std::wstring command_line(const std::vector<std::wstring>& args);

}  // namespace nomlark::platform
