// The embedded build gives back every file byte for byte, whether embed_web
// compressed it or stored it (files that are compressed already), and its
// index holds the hash of those bytes, so a file can be matched without
// decompressing it.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "brotli_stored.h"
#include "core/content_hash.h"
#include "core/embedded_build.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace nomlark {
namespace {

std::string noise(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(EmbeddedBuild, StoredBrotliStreamsDecodeToTheirBytes) {
  // Around the 64 KiB block boundary, where a stream needs a second block.
  for (std::size_t size : {1u, 5u, 65535u, 65536u, 65537u, 200001u}) {
    SCOPED_TRACE(size);
    const std::string bytes = noise(size);
    const std::string stream = tools::brotli_stored(bytes);
    std::string decoded(size, '\0');
    std::size_t decoded_size = decoded.size();
    ASSERT_EQ(BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()), &decoded_size,
                                      reinterpret_cast<uint8_t*>(decoded.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(decoded_size, size);
    EXPECT_EQ(decoded, bytes);
  }
}

// The fixture holds both kinds: a picture that is stored, pages that are not.
TEST(EmbeddedBuild, EveryFileComesBackAsItWasOnDisk) {
  const std::filesystem::path web = NOMLARK_FIXTURE_WEB;
  for (const EmbeddedFile& file : embedded_build().files()) {
    SCOPED_TRACE(file.key);
    const auto bytes = embedded_build().get(file.key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, testing::read_file(web / file.key));
  }
}

TEST(EmbeddedBuild, TheIndexHoldsEveryFileOfItsFolderWithTheHashOfItsBytes) {
  const EmbeddedBuild& build = embedded_build();
  const std::filesystem::path web = NOMLARK_FIXTURE_WEB;
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web))
    if (entry.is_regular_file()) on_disk.insert(entry.path().lexically_relative(web).generic_string());
  std::set<std::string> embedded;
  for (const auto& file : build.files()) embedded.emplace(file.key);
  ASSERT_EQ(embedded, on_disk);

  for (const EmbeddedFile& file : build.files()) {
    SCOPED_TRACE(file.key);
    const auto bytes = build.get(file.key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(file.hash, content_hash(*bytes));
    EXPECT_EQ(build.hash(file.key), content_hash(*bytes));
  }
  EXPECT_FALSE(build.hash("missing.js"));
  EXPECT_FALSE(build.hash("assets"));
}

}  // namespace
}  // namespace nomlark
