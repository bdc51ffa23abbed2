#include <gtest/gtest.h>

#include <filesystem>

#include "autostart/desktop_entry.h"
#include "autostart/xdg_autostart.h"
#include "core/running_executable.h"
#include "support/temp_dir.h"

namespace nomlark::autostart {
namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
 protected:
  XdgAutostartTest() {
    fs::create_directories(exe.parent_path());
    testing::write_file(exe, "#!/bin/sh\n");
  }
  std::unique_ptr<Autostart> make() {
    return make_xdg_autostart(config, "com.zentiq.nomlark.desktop", "Nomlark",
                              [this] { return std::optional<fs::path>(exe); });
  }

  testing::TempDir dir;
  fs::path config = dir.path() / "config";
  fs::path exe = dir.path() / "bin dir" / "nomlark";
  fs::path entry = config / "autostart" / "com.zentiq.nomlark.desktop.desktop";
};

TEST_F(XdgAutostartTest, CheckedWritesTheEntryAndUncheckedRemovesIt) {
  auto autostart = make();
  EXPECT_EQ(autostart->enabled().value(), false);
  ASSERT_TRUE(autostart->set_enabled(true));
  EXPECT_EQ(autostart->enabled().value(), true);
  EXPECT_EQ(read_desktop_entry(testing::read_file(entry)).program, std::optional<std::string>(exe.string()));
  ASSERT_TRUE(autostart->set_enabled(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart->enabled().value(), false);
  // Unchecking what is not there is no error.
  EXPECT_TRUE(autostart->set_enabled(false));
}

TEST_F(XdgAutostartTest, ChangesMadeBehindTheHostsBackShowTruly) {
  auto autostart = make();
  ASSERT_TRUE(autostart->set_enabled(true));

  // The desktop's autostart settings switch it off.
  testing::write_file(entry, testing::read_file(entry) + "Hidden=true\n");
  EXPECT_EQ(autostart->enabled().value(), false);
  // Checked again: the entry is written anew, on.
  ASSERT_TRUE(autostart->set_enabled(true));
  EXPECT_EQ(autostart->enabled().value(), true);

  // A native update replaces the executable: the entry still starts it.
  testing::write_file(dir.path() / "new", "#!/bin/sh\n# new\n");
  fs::rename(dir.path() / "new", exe);
  EXPECT_EQ(autostart->enabled().value(), true);

  // The executable gone (a build folder removed): nothing will start.
  fs::remove(exe);
  EXPECT_EQ(autostart->enabled().value(), false);
}

TEST_F(XdgAutostartTest, WithoutTheRunningExecutableNothingIsWritten) {
  auto autostart = make_xdg_autostart(config, "x", "Nomlark", [] { return std::optional<fs::path>(); });
  EXPECT_FALSE(autostart->set_enabled(true));
  EXPECT_FALSE(fs::exists(config / "autostart" / "x.desktop"));
}

TEST(RunningExecutable, IsThisProgramsFile) {
  const auto exe = running_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(fs::is_regular_file(*exe));
  EXPECT_EQ(exe->filename(), "test_autostart");
}

}  // namespace
}  // namespace nomlark::autostart
