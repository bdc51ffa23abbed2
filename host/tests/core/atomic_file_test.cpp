#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace nomlark {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(WriteThenRename, MovesTheWrittenBytesUnderTheFinalName) {
  TempDir dir;
  const std::string bytes("{\"a\":1}\0\xff", 9);
  ASSERT_TRUE(write_then_rename(dir / "state.json.tmp", dir / "state.json", bytes).ok());
  EXPECT_EQ(read_file(dir / "state.json"), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
}

// Windows refuses a plain rename over an existing file; the store replaces
// state.json on every save.
TEST(WriteThenRename, ReplacesAnExistingFileAndAStaleTemporaryOne) {
  TempDir dir;
  write_file(dir / "state.json", std::string(4096, 'o'));
  write_file(dir / "state.json.tmp", "left by a crash");
  ASSERT_TRUE(write_then_rename(dir / "state.json.tmp", dir / "state.json", "new").ok());
  EXPECT_EQ(read_file(dir / "state.json"), "new");
  ASSERT_TRUE(write_then_rename(dir / "state.json.tmp", dir / "state.json", "").ok());
  EXPECT_EQ(std::filesystem::file_size(dir / "state.json"), 0u);
}

// On Windows a reader that opened the target without delete sharing (as
// std::ifstream does) blocks a replace for as long as it holds the file.
TEST(WriteThenRename, WaitsOutABriefReader) {
  TempDir dir;
  write_file(dir / "desktop-widgets.json", "old");
  std::promise<void> opened;
  auto reader = std::async(std::launch::async, [&] {
    std::ifstream in(dir / "desktop-widgets.json", std::ios::binary);
    opened.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  opened.get_future().wait();
  const auto status = write_then_rename(dir / "desktop-widgets.json.tmp", dir / "desktop-widgets.json", "new");
  reader.get();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(dir / "desktop-widgets.json"), "new");
}

TEST(WriteThenRename, NamesTheFileThatCouldNotBeCreated) {
  TempDir dir;
  const auto status = write_then_rename(dir / "missing" / "blob.tmp", dir / "blob", "x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("cannot create blob.tmp: ", 0), 0u) << status.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "blob"));
}

}  // namespace
}  // namespace nomlark
