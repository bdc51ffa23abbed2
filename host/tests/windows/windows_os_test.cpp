/*
 * Runs WindowsOs against the real machine: the roaming data folder, a writable temporary folder
 * and this program's own path. It also checks that command_line quotes a list of arguments so that
 * CommandLineToArgvW splits it back into the same list.
 */
#include "platform/windows/windows_os.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "support/temp_dir.h"

namespace nomlark::platform {
namespace {

TEST(WindowsOs, RoamingDataDirIsTheUsersRoamingAppDataFolder) {
  WindowsOs os;
  const auto dir = os.roaming_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::filesystem::is_directory(*dir)) << dir->string();
  EXPECT_EQ(dir->filename(), "Roaming");
  EXPECT_EQ(dir->parent_path().filename(), "AppData");
}

TEST(WindowsOs, TempDirTakesNewFiles) {
  WindowsOs os;
  const auto dir = os.temp_dir();
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir.string();
  const auto file = dir / "nomlark-windows-os-test.txt";
  testing::write_file(file, "x");
  EXPECT_EQ(testing::read_file(file), "x");
  std::filesystem::remove(file);
}

TEST(WindowsOs, CurrentExeIsThisTestProgram) {
  WindowsOs os;
  const auto exe = os.current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "test_windows.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

// The installer's C runtime splits the command line as CommandLineToArgvW
// does; every argument has to come back exactly.
TEST(CommandLine, SplitsBackIntoTheSameArguments) {
  // Cases cover empty arguments, embedded quotes, trailing backslashes that could escape a closing
  // quote, backslash runs before a quote, control characters and non-ASCII text.
  const std::vector<std::vector<std::wstring>> cases = {
      {L"/S"},
      {L"/S", L"/D=C:\\Program Files\\Nomlark"},
      {L""},
      {L"a b", L"", L"c"},
      {L"say \"hi\""},
      {L"C:\\dir with space\\"},
      {L"C:\\plain\\"},
      {L"back\\\\slashes\\\"quote"},
      {L"tab\there", L"new\nline"},
      {L"\u00e9t\u00e9 \u732b"},
  };
  for (const auto& args : cases) {
    // A program name goes first because CommandLineToArgvW parses the first token by its own
    // rules. That token is dropped before comparing.
    const std::wstring line = L"installer.exe " + command_line(args);
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> back(argv + 1, argv + count);
    LocalFree(argv);
    EXPECT_EQ(back, args) << std::filesystem::path(line).string();
  }
}

}  // namespace
}  // namespace nomlark::platform
