// Installing on Linux: the running executable is replaced and the host restarts.
#include <sys/stat.h>

#include "commands_fixture.h"
#include "support/child_process.h"

namespace nomlark::native_update {

// An empty suffix means the download path is the published file's own path.
const FeedEntry kThisPlatform{"linux-x86_64", "", "windows-x86_64", "feed request: SSL certificate problem"};

namespace {

using testing::read_file;
using testing::Route;
using testing::write_file;

TEST_F(NativeUpdateCommands, InstallReplacesTheRunningExecutableAndRestarts) {
  // The running executable is a shell script that prints its version, made executable so it can be
  // run after replacement.
  write_file(*os.exe, "#!/bin/sh\necho 1.0.2+4\n");
  ASSERT_EQ(::chmod(os.exe->c_str(), 0755), 0);
  const std::string next = "#!/bin/sh\necho 1.0.3+5\n";
  const auto file = publish("1.0.3+5", next);
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(download().ok());

  const auto installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(*os.exe), next);
  // Running the replaced file proves the new bytes landed with execute permission kept.
  EXPECT_EQ(testing::run_tool({os.exe->string()}), "1.0.3+5\n");
  EXPECT_TRUE(shell.restarted());
  // Linux restarts rather than exits, so no exit code is set.
  EXPECT_EQ(shell.exit_code(), std::nullopt);
  EXPECT_EQ(downloaded(), next) << "the bytes stay for a later install";
  // One hit is the download; install fetched nothing.
  EXPECT_EQ(server->hits(file), 1);
}

TEST_F(NativeUpdateCommands, AFailedInstallKeepsTheBytesForARetry) {
  const std::string next = "#!/bin/sh\necho 1.0.3+5\n";
  const auto file = publish("1.0.3+5", next);
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(download().ok());
  // A later download of the same release fails; the earlier bytes still count.
  server->set(file, Route{503, "busy"});
  ASSERT_FALSE(download().ok());

  const struct {
    std::optional<std::filesystem::path> exe;
    std::string error;
  } failures[] = {
      {std::nullopt, "the running executable could not be located"},
      {work / "gone" / "nomlark",
       "cannot write the new executable beside " + (work / "gone" / "nomlark").string() + ": No such file or directory"},
  };
  for (const auto& f : failures) {
    const auto logged = log.lines().size();
    os.exe = f.exe;
    const auto failed = install();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), f.error);
    EXPECT_EQ(native_update_log(logged),
              std::vector<std::string>{"warning|native-update|[native-update] install failed: " + f.error});
    EXPECT_FALSE(shell.restarted());
  }

  // Once the executable exists again install succeeds from the kept bytes; the two hits are the
  // good download and the failed one.
  os.exe = work / "nomlark";
  write_file(*os.exe, "old");
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(read_file(*os.exe), next);
  EXPECT_TRUE(shell.restarted());
  EXPECT_EQ(server->hits(file), 2) << "install downloads nothing";
}

}  // namespace
}  // namespace nomlark::native_update
