// Installing on Windows: the downloaded installer is written to the temp
// folder and started passively, and the host ends for it.
#include "commands_fixture.h"

#include "native_update/install.h"
#include "platform/windows/windows_os.h"
#include "support/recorded_args.h"
#include "test_paths.h"

namespace nomlark::native_update {

// Windows names the certificate problem; Wine's WinHTTP reports an untrusted
// server only as a failure of the secure channel.
const FeedEntry kThisPlatform{"windows-x86_64", ".exe", "linux-x86_64", "feed request: SSL "};

namespace {

using testing::read_file;
using testing::Route;
using testing::tool_path;
using testing::setup_files;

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

// A release as release:publish makes it, served as published: the feed and
// signature it writes pass the host's checks, and the real shell starts the
// installer it carries, passively. The stand-in installer records how it was
// started, beside itself.
TEST_F(NativeUpdateCommands, AReleaseFromThePublishToolIsStartedPassively) {
  testing::TempDir release;
  const auto built = work / "built-setup.exe";
  std::filesystem::copy_file(NOMLARK_RECORD_ARGS_EXE, built);
  testing::run_tool({"node", tool_path(NOMLARK_RELEASE_PUBLISH), "--out", tool_path(release.path()), "--key",
                     tool_path(key.secret_file), "--installer", tool_path(built), "--version", "1.0.3+5",
                     "--base-url", server->url("/nomlark/desktop")});
  const std::string name = "nomlark-setup-1.0.3+5.exe";
  server->set(kFeedPath, Route{200, read_file(release.path() / "native" / "latest.json")});
  server->set("/nomlark/desktop/" + name, Route{200, read_file(release.path() / "native" / name)});

  const auto found = check();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, 5u);
  const auto downloaded = download();
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();

  platform::WindowsOs windows;
  const auto temp = windows.temp_dir();
  const auto before = setup_files(temp);
  const auto installed = native_update_install(*state, windows, shell);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(shell.exit_code(), 0);

  const auto started = testing::new_setup_program(temp, before);
  ASSERT_FALSE(started.empty());
  const auto args = testing::wait_for_recorded_args(started);
  ASSERT_TRUE(args) << "the installer did not run: " << started.string();
  EXPECT_EQ(*args, "/passive\n");
  testing::remove_recorded_program(started);
}

}  // namespace
}  // namespace nomlark::native_update
