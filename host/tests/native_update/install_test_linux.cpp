#include "native_update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/child_process.h"
#include "support/bytes.h"
#include "support/temp_dir.h"

namespace nomlark::native_update {
namespace {

using testing::as_bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(ReplaceExecutable, RenamesTheNewFileOverTheRunningOne) {
  TempDir dir;
  const auto exe = dir / "nomlark";
  write_file(exe, "#!/bin/sh\necho old build\n");
  ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
  const auto before = stat_of(exe);
  // A process running the old file keeps reading the old bytes.
  std::ifstream running(exe, std::ios::binary);

  const std::string next = "#!/bin/sh\necho new build\n";
  const auto replaced = replace_executable(exe, as_bytes(next));
  ASSERT_TRUE(replaced.ok()) << replaced.error();

  EXPECT_EQ(read_file(exe), next);
  EXPECT_EQ(testing::run_tool({exe.string()}), "new build\n");
  const auto after = stat_of(exe);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place instead of renamed";
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "#!/bin/sh\necho old build\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"nomlark"});
}

TEST(ReplaceExecutable, GrantsExecuteWhereverTheOldFileGrantsRead) {
  const struct {
    mode_t old_mode;
    mode_t new_mode;
  } cases[] = {{0755, 0755}, {0644, 0755}, {0600, 0700}, {0640, 0750}, {04755, 0755}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto exe = dir / "nomlark";
    write_file(exe, "old");
    ASSERT_EQ(::chmod(exe.c_str(), c.old_mode), 0);
    ASSERT_TRUE(replace_executable(exe, as_bytes("new")).ok());
    EXPECT_EQ(stat_of(exe).st_mode & 07777, c.new_mode) << std::oct << c.old_mode;
  }
}

TEST(ReplaceExecutable, AFailedReplaceLeavesNoTraceAndTheOldFileWhole) {
  {
    TempDir dir;
    const auto exe = dir / "gone" / "nomlark";
    const auto failed = replace_executable(exe, as_bytes("new"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "cannot write the new executable beside " + exe.string() + ": No such file or directory");
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
  {
    // The target path is a folder with content: the rename fails after the write.
    TempDir dir;
    const auto exe = dir / "nomlark";
    write_file(exe / "keep", "old");
    const auto failed = replace_executable(exe, as_bytes("new"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "cannot replace " + exe.string() + ": Is a directory");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"nomlark"});
    EXPECT_EQ(read_file(exe / "keep"), "old");
  }
}

}  // namespace
}  // namespace nomlark::native_update
