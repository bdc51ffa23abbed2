// The embedded build as embed_web makes it: every file comes back whole, and
// the hash in its index is the hash of those bytes, so a file can be matched
// without decompressing it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/content_hash.h"
#include "core/embedded_build.h"
#include "support/temp_dir.h"

namespace nomlark {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

TEST(EmbeddedBuild, HoldsEveryFileOfItsFolderWithTheHashOfItsBytes) {
  const EmbeddedBuild& build = embedded_build();
  const fs::path folder = NOMLARK_FIXTURE_WEB;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) on_disk.insert(entry.path().lexically_relative(folder).generic_string());
  std::set<std::string> embedded;
  for (const auto& file : build.files()) embedded.emplace(file.key);
  ASSERT_EQ(embedded, on_disk);

  for (const auto& file : build.files()) {
    const std::string key(file.key);
    const auto bytes = build.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read_file(folder / key)) << key;
    EXPECT_EQ(file.hash, content_hash(*bytes)) << key;
    EXPECT_EQ(build.hash(key), content_hash(*bytes)) << key;
  }
  EXPECT_FALSE(build.hash("missing.js"));
  EXPECT_FALSE(build.hash("assets"));
}

}  // namespace
}  // namespace nomlark
