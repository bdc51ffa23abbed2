#include <gtest/gtest.h>

#include "native_update/install.h"
#include "platform/windows/windows_os.h"
#include "support/recorded_args.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace nomlark::native_update {
namespace {

// The real shell starts the written installer with the passive arguments.
TEST(InstallerStart, TheShellStartsTheWrittenInstallerPassively) {
  platform::WindowsOs os;
  const auto temp = os.temp_dir();
  const auto before = testing::setup_files(temp);
  const std::string installer = testing::read_file(NOMLARK_RECORD_ARGS_EXE);

  ASSERT_TRUE(start_installer(os, {reinterpret_cast<const unsigned char*>(installer.data()), installer.size()}));

  const auto written = testing::new_setup_program(temp, before);
  ASSERT_FALSE(written.empty());
  const auto args = testing::wait_for_recorded_args(written);
  ASSERT_TRUE(args) << "the installer did not run: " << written.string();
  EXPECT_EQ(*args, "/passive\n");
  testing::remove_recorded_program(written);
}

}  // namespace
}  // namespace nomlark::native_update
