// The log file: written and rotated where it is asked for, a folder whose
// name is not ASCII included (a user folder such as C:\Users\Usuário).
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/temp_dir.h"

namespace nomlark::log {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(LogFile, IsWrittenAndRotatedInAFolderWithANonAsciiName) {
  TempDir tmp;
  const fs::path dir = tmp.path() / u8"Usuário" / "AppData" / "logs";
  {
    auto sink = file_sink(dir / "nomlark.log");
    ASSERT_TRUE(sink);
    spdlog::logger logger("log-test", sink);
    logger.info("olá {}", 1);
    logger.flush();
    EXPECT_NE(read_file(dir / "nomlark.log").find(" info log-test: olá 1"), std::string::npos);
    // Past the cap the file moves aside, in the same folder.
    const std::string line(1000, 'x');
    for (int i = 0; i < 1100; ++i) logger.info(line);
    logger.flush();
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "nomlark.log"));
  EXPECT_TRUE(fs::is_regular_file(dir / "nomlark.1.log"));
  EXPECT_NE(read_file(dir / "nomlark.1.log").find("olá 1"), std::string::npos);
  // Nothing went to a folder named otherwise (the name read in another code page).
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(tmp.path())) made.push_back(entry.path().filename());
  EXPECT_EQ(made, std::vector<fs::path>{fs::path(u8"Usuário")});
}

TEST(LogFile, NoneWhereTheFolderCannotBeMade) {
  TempDir tmp;
  testing::write_file(tmp / "blocker", "a file where the folder should be");
  EXPECT_FALSE(file_sink(tmp / "blocker" / "logs" / "nomlark.log"));
  EXPECT_EQ(read_file(tmp / "blocker"), "a file where the folder should be");
}

}  // namespace
}  // namespace nomlark::log
