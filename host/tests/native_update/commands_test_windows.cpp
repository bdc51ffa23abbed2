// Installing on Windows: the downloaded installer is written to the temp
// folder and started passively, and the host ends for it.
#include "commands_fixture.h"
#include "native_update/install.h"

namespace nomlark::native_update {

// Windows names the certificate problem; Wine's WinHTTP reports an untrusted
// server only as a failure of the secure channel.
const FeedEntry kThisPlatform{"windows-x86_64", ".exe", "linux-x86_64", "feed request: SSL "};

namespace {

using testing::read_file;
using testing::Route;

TEST_F(NativeUpdateCommands, InstallStartsTheDownloadedInstallerAndExits) {
  os.temp = work;
  const std::string next = "MZ installer 1.0.3+5";
  const auto file = publish("1.0.3+5", next);
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(download().ok());

  const auto installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error();
  ASSERT_EQ(os.installers.size(), 1u);
  const auto& [installer, args] = os.installers[0];
  EXPECT_EQ(installer.parent_path(), work);
  EXPECT_EQ(installer.extension(), ".exe");
  EXPECT_EQ(read_file(installer), next);
  EXPECT_EQ(args, kPassiveInstallArgs);
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_FALSE(shell.restarted());
  EXPECT_EQ(downloaded(), next) << "the bytes stay for a later install";
  EXPECT_EQ(server->hits(file), 1);
}

TEST_F(NativeUpdateCommands, AFailedInstallKeepsTheBytesForARetry) {
  const std::string next = "MZ installer 1.0.3+5";
  const auto file = publish("1.0.3+5", next);
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(download().ok());
  // A later download of the same release fails; the earlier bytes still count.
  server->set(file, Route{503, "busy"});
  ASSERT_FALSE(download().ok());

  const auto logged = log.lines().size();
  os.temp = work / "gone";
  const auto failed = install();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("cannot write the installer " + (work / "gone" / "nomlark-setup-").string(), 0), 0u)
      << failed.error();
  EXPECT_EQ(native_update_log(logged),
            std::vector<std::string>{"warning|native-update|[native-update] install failed: " + failed.error()});
  EXPECT_TRUE(os.installers.empty());
  EXPECT_EQ(shell.exit_code(), std::nullopt);

  os.temp = work;
  ASSERT_TRUE(install().ok());
  ASSERT_EQ(os.installers.size(), 1u);
  EXPECT_EQ(read_file(os.installers[0].first), next);
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_EQ(server->hits(file), 2) << "install downloads nothing";
}

}  // namespace
}  // namespace nomlark::native_update
