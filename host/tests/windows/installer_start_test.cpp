#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "native_update/install.h"
#include "platform/windows/windows_os.h"
#include "support/temp_dir.h"

namespace nomlark::native_update {
namespace {

std::vector<std::filesystem::path> setup_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("nomlark-setup-")) found.push_back(e.path());
  }
  return found;
}

// The real shell starts the written installer with the passive arguments.
TEST(InstallerStart, TheShellStartsTheWrittenInstallerPassively) {
  platform::WindowsOs os;
  const auto temp = os.temp_dir();
  const auto before = setup_files(temp);
  const std::string installer = testing::read_file(NOMLARK_RECORD_ARGS_EXE);

  ASSERT_TRUE(start_installer(os, {reinterpret_cast<const unsigned char*>(installer.data()), installer.size()}));

  std::filesystem::path written;
  for (const auto& path : setup_files(temp)) {
    if (std::find(before.begin(), before.end(), path) == before.end() && path.extension() == ".exe") written = path;
  }
  ASSERT_FALSE(written.empty());
  const auto args = std::filesystem::path(written.native() + L".args");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(args) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(args)) << "the installer did not run: " << written.string();
  EXPECT_EQ(testing::read_file(args), "/passive\n");

  // The started program has ended once its record exists; its file can go.
  std::error_code ec;
  for (int i = 0; i < 100 && !std::filesystem::remove(written, ec); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::filesystem::remove(args, ec);
}

}  // namespace
}  // namespace nomlark::native_update
