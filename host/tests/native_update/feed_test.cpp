#include "native_update/feed.h"

#include <gtest/gtest.h>

#include "tools.h"

namespace nomlark::native_update {
namespace {

using testing::base64;

// A well-formed signature file; these tests only read it, nothing is verified.
const std::string kSignatureFile = "untrusted comment: signature\n" +
                                   base64("ED" + std::string(8, 'i') + std::string(64, 's')) +
                                   "\ntrusted comment: timestamp:1\n" + base64(std::string(64, 'g')) + "\n";

// A signature file whose signature line has the byte 0xFF in place of its "/".
std::string signature_file_with_non_ascii_slash() {
  std::string line = base64("ED" + std::string(8, 'i') + std::string(63, 's') + "\xFF");
  line.at(line.find('/')) = '\xFF';
  return "untrusted comment: signature\n" + line + "\ntrusted comment: timestamp:1\n" + base64(std::string(64, 'g')) + "\n";
}

std::string feed(const std::string& version, const std::string& entry) {
  return R"({"version":")" + version + R"(","notes":"Faster cat","pub_date":"2025-03-01T10:00:00Z","platforms":{)" +
         entry + "}}";
}

std::string entry(const std::string& target, const std::string& signature_b64 = base64(kSignatureFile)) {
  return "\"" + target + R"(":{"url":"https://releases.example.test/nomlark-1.0.3","signature":")" + signature_b64 +
         "\"}";
}

const Version& current() {
  static const Version v = *parse_version("1.0.2+4");
  return v;
}

TEST(ReleaseFeed, ReadsANewerReleaseForThisPlatform) {
  const auto release = read_feed(feed("1.0.3+5", entry("windows-x86_64") + "," + entry("linux-x86_64")),
                                 "linux-x86_64", current());
  ASSERT_TRUE(release.ok()) << release.error();
  ASSERT_TRUE(*release);
  EXPECT_EQ((*release)->version, "1.0.3+5");
  EXPECT_EQ((*release)->notes, "Faster cat");
  EXPECT_EQ((*release)->pub_date, "2025-03-01T10:00:00Z");
  EXPECT_EQ((*release)->url, "https://releases.example.test/nomlark-1.0.3");
  EXPECT_EQ((*release)->signature.trusted_comment, "timestamp:1");
  EXPECT_EQ((*release)->signature.algorithm, minisign::Algorithm::Ed25519Blake2b);

  const auto bare = read_feed(R"({"version":"1.0.3","platforms":{)" + entry("linux-x86_64") + "}}", "linux-x86_64",
                              current());
  ASSERT_TRUE(bare.ok()) << bare.error();
  ASSERT_TRUE(*bare);
  EXPECT_EQ((*bare)->notes, "");
}

// The desktop release process raises the build number alone, too.
TEST(ReleaseFeed, AHigherBuildNumberIsANewerRelease) {
  for (const char* version : {"1.0.2+5", "1.0.2+10", "1.0.2+0010"}) {
    const auto release = read_feed(feed(version, entry("linux-x86_64")), "linux-x86_64", current());
    ASSERT_TRUE(release.ok()) << version << ": " << release.error();
    ASSERT_TRUE(*release) << version;
    EXPECT_EQ((*release)->version, version);
  }
}

TEST(ReleaseFeed, NothingWhenTheReleaseIsNotNewer) {
  // A build part that is no number, or missing, does not make a release newer.
  for (const char* version : {"1.0.2+4", "1.0.2+3", "1.0.2+04", "1.0.2+beta", "1.0.2+5.1", "1.0.2", "1.0.1+99",
                              "1.0.2-rc.1+9"}) {
    // An older release needs no entry for this platform.
    const auto release = read_feed(feed(version, entry("windows-x86_64")), "linux-x86_64", current());
    ASSERT_TRUE(release.ok()) << version << ": " << release.error();
    EXPECT_FALSE(*release) << version;
  }
}

TEST(ReleaseFeed, ReportsWhatIsWrongWithABadFeed) {
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"<html>502 Bad Gateway</html>",
       "invalid release feed: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: '<'"},
      {"[]", "invalid release feed: invalid type: sequence, expected a map"},
      {R"({"version":"1.0.3","size":1e999999,"platforms":{}})",
       "invalid release feed: [json.exception.out_of_range.406] number overflow parsing '1e999999'"},
      {R"({"platforms":{}})", "invalid release feed: missing field `version`"},
      {R"({"version":103,"platforms":{}})", "invalid release feed: version: invalid type: integer `103`, expected a string"},
      {R"({"version":"1.0.3"})", "invalid release feed: missing field `platforms`"},
      {R"({"version":"1.0.3","platforms":[]})", "invalid release feed: platforms: invalid type: sequence, expected a map"},
      {feed("1.0", entry("linux-x86_64")), "invalid release feed: version: `1.0` is not a semantic version"},
      {feed("latest", entry("linux-x86_64")), "invalid release feed: version: `latest` is not a semantic version"},
      {R"({"version":"1.0.3","notes":7,"platforms":{}})",
       "invalid release feed: notes: invalid type: integer `7`, expected a string"},
      {feed("1.0.3+5", entry("windows-x86_64")), "the release feed has no download for linux-x86_64"},
      {feed("1.0.3+5", R"("linux-x86_64":"https://x")"),
       "invalid release feed: platforms.linux-x86_64: invalid type: string \"https://x\", expected a map"},
      {feed("1.0.3+5", R"("linux-x86_64":{"signature":"c2ln"})"),
       "invalid release feed: platforms.linux-x86_64: missing field `url`"},
      {feed("1.0.3+5", R"("linux-x86_64":{"url":"https://x"})"),
       "invalid release feed: platforms.linux-x86_64: missing field `signature`"},
      {feed("1.0.3+5", entry("linux-x86_64", "not base64!")),
       "invalid release feed: platforms.linux-x86_64: signature: not Base64"},
      // 0xFF in place of the line's "/", which the decoder alone would take for it.
      {feed("1.0.3+5", entry("linux-x86_64", base64(signature_file_with_non_ascii_slash()))),
       "invalid release feed: platforms.linux-x86_64: invalid signature: the signature line is not Base64"},
      {feed("1.0.3+5", entry("linux-x86_64", base64("hello"))),
       "invalid release feed: platforms.linux-x86_64: invalid signature: expected an untrusted comment, a signature, "
       "a trusted comment and a global signature"},
  };
  for (const auto& c : cases) {
    const auto release = read_feed(c.body, "linux-x86_64", current());
    ASSERT_FALSE(release.ok()) << c.body;
    EXPECT_EQ(release.error(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace nomlark::native_update
