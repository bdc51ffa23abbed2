// The data folder's lock: one holder at a time, even within one process
// (the lock belongs to the open file, not to the process), what the holder
// notes readable by the launch that finds it held, and free again once the
// holder lets go. That the system lets it go when a host is killed is
// shown by the end-to-end tests.
#include <gtest/gtest.h>

#include "core/data_folder_lock.h"
#include "support/temp_dir.h"

namespace nomlark {
namespace {

TEST(DataFolderLock, OneHolderAtATimeAndTheOthersReadItsNote) {
  testing::TempDir dir;
  const auto folder = dir / "nested" / "com.example.app";
  auto first = lock_data_folder(folder);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(*first));
  auto& held = *std::get<std::unique_ptr<DataFolderLock>>(*first);

  held.note("pid 1\nport 47630\nand a longer line\n");
  held.note("pid 1\nport 47631\n");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = lock_data_folder(folder);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(std::holds_alternative<HeldElsewhere>(*second));
    EXPECT_EQ(std::get<HeldElsewhere>(*second).note, "pid 1\nport 47631\n");
  }

  // Another folder has a lock of its own.
  auto other = lock_data_folder(dir / "other");
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(*other));

  first = Err{"let go"};
  auto after = lock_data_folder(folder);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(*after));
}

}  // namespace
}  // namespace nomlark
