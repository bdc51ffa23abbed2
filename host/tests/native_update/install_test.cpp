#include "native_update/install.h"

#include <gtest/gtest.h>

#include "platform/fake_shell.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace nomlark::native_update {
namespace {

using testing::as_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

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

TEST(WrittenInstallers, OnlyTheNamesTheHostGivesAreItsOwn) {
  const struct {
    const char* name;
    bool written;
  } cases[] = {
      {"nomlark-setup-0123456789abcdef.exe", true},
      {"nomlark-setup-ffffffffffffffff.exe", true},
      {"nomlark-setup-0123456789ABCDEF.exe", false},  // not a digit the host writes
      {"nomlark-setup-0123456789abcde.exe", false},   // one digit short
      {"nomlark-setup-0123456789abcdef0.exe", false},
      {"nomlark-setup-1.0.3+5.exe", false},  // a release's own name, as a user downloads it
      {"nomlark-setup-0123456789abcdef.exe.old", false},
      {"nomlark-setup-0123456789abcdef.msi", false},
      {"xnomlark-setup-0123456789abcdef.exe", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_written_installer_name(c.name), c.written) << c.name;
}

TEST(WrittenInstallers, TheCleanUpRemovesWhatAnEarlierRunWroteAndNothingElse) {
  TempDir dir;
  platform::FakeOs os;
  os.temp = dir.path();
  ASSERT_TRUE(start_installer(os, as_bytes("MZ one")).ok());
  ASSERT_TRUE(start_installer(os, as_bytes("MZ two")).ok());
  const char* others[] = {"nomlark-setup-1.0.3+5.exe", "setup.exe", "nomlark-setup-0123456789ABCDEF.exe"};
  for (const char* name : others) write_file(dir / name, "theirs");
  // A folder named like an installer is not one.
  std::filesystem::create_directory(dir / "nomlark-setup-00000000000000aa.exe");

  EXPECT_EQ(written_installers(dir.path()).size(), 2u);
  EXPECT_TRUE(remove_files(written_installers(dir.path())).empty());
  EXPECT_FALSE(std::filesystem::exists(os.installers[0].first));
  EXPECT_FALSE(std::filesystem::exists(os.installers[1].first));
  for (const char* name : others) EXPECT_EQ(read_file(dir / name), "theirs") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "nomlark-setup-00000000000000aa.exe"));
  EXPECT_TRUE(written_installers(dir / "missing").empty());
}

}  // namespace
}  // namespace nomlark::native_update
