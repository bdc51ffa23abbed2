#include "native_update/install.h"

#include <gtest/gtest.h>

#include "platform/fake_shell.h"
#include "support/temp_dir.h"

namespace nomlark::native_update {
namespace {

using testing::read_file;
using testing::TempDir;

std::span<const unsigned char> as_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(StartInstaller, WritesTheInstallerToTempAndStartsItPassively) {
  TempDir dir;
  // The temp folder of a user whose folder name is not ASCII as well.
  for (const auto& temp : {dir.path(), dir.path() / u8"Usuário" / "Temp"}) {
    std::filesystem::create_directories(temp);
    platform::FakeOs os;
    os.temp = temp;
    const std::string installer = "MZ installer bytes";
    ASSERT_TRUE(start_installer(os, as_bytes(installer)).ok()) << temp;
    ASSERT_EQ(os.installers.size(), 1u);
    // A copy: the second start below may move the recorded entries.
    const auto [path, args] = os.installers[0];
    EXPECT_EQ(path.parent_path(), temp);
    EXPECT_EQ(path.extension(), ".exe");
    EXPECT_EQ(read_file(path), installer);
    EXPECT_EQ(args, std::vector<std::string>{"/passive"});

    ASSERT_TRUE(start_installer(os, as_bytes(installer)).ok());
    EXPECT_NE(os.installers[1].first, path) << "each install gets a fresh file";
  }
}

TEST(StartInstaller, AnUnwritableTempFolderIsAnError) {
  TempDir dir;
  platform::FakeOs os;
  os.temp = dir / "missing";
  const auto failed = start_installer(os, as_bytes("MZ"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("cannot write the installer " + (os.temp / "nomlark-setup-").string(), 0), 0u)
      << failed.error();
  EXPECT_TRUE(os.installers.empty());
}

}  // namespace
}  // namespace nomlark::native_update
