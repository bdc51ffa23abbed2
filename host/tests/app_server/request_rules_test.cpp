#include <gtest/gtest.h>

#include "app_server/app_server.h"
#include "core/content_hash.h"
#include "core/embedded_build.h"

namespace nomlark {
namespace {

TEST(RequestPath, CutsAtQueryOrFragmentThenDecodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/desktop-widget.html?kind=cat", "/desktop-widget.html"},
      {"/a#b?c", "/a"},
      {"/a?b#c", "/a"},
      {"/%7e", "/~"},
      {"/%7E%41", "/~A"},
      {"/%zz", "/%zz"},
      {"/%4", "/%4"},
      {"/100%", "/100%"},
      {"/%2F..%2Fetc", "//../etc"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/bad%FF", "/bad\xEF\xBF\xBD"},
      {"/half%E2%82", "/half\xEF\xBF\xBD"},
      {"/over%F0%80%80%80", "/over\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(request_path(target), expected) << target;
}

TEST(CandidatePaths, StripsEverySlashAtBothEnds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(candidate_paths("/"), V{"index.html"});
  EXPECT_EQ(candidate_paths(""), V{"index.html"});
  EXPECT_EQ(candidate_paths("///"), V{"index.html"});
  EXPECT_EQ(candidate_paths("/settings"), (V{"settings", "settings.html", "settings/index.html", "index.html"}));
  EXPECT_EQ(candidate_paths("/a/b/"), (V{"a/b", "a/b.html", "a/b/index.html", "index.html"}));
  EXPECT_EQ(candidate_paths("//a//"), (V{"a", "a.html", "a/index.html", "index.html"}));
}

TEST(DetectMime, SignaturesFirstThenTheExtensionTable) {
  const std::string png("\x89PNG\r\n\x1a\n0000", 12);
  const std::string woff2 = "wOF2" + std::string(8, '\0');
  const std::string wasm("\0asm\x01\0\0\0", 8);
  const struct {
    std::string bytes, path, mime;
  } cases[] = {
      {png, "logo.png", "image/png"},
      {png, "logo.txt", "image/png"},
      {png, "icon.svg", "image/svg+xml"},
      {"<svg/>", "icon.svg", "image/svg+xml"},
      {woff2, "fonts/nunito.woff2", "application/font-woff"},
      {wasm, "app.wasm", "application/wasm"},
      {"{\"a\":1}", "data.JSON", "text/html"},
      {"{\"a\":1}", "data.json", "application/json"},
      {"x", "a.css", "text/css"},
      {"x", "a.less", "text/css"},
      {"x", "a.js", "text/javascript"},
      {"x", "a.mjs", "text/javascript"},
      {"x", "a.csv", "text/csv"},
      {"x", "a.jsonld", "application/ld+json"},
      {"x", "a.txt", "text/plain"},
      {"x", "a.bin", "application/octet-stream"},
      {"x", "a.rtf", "application/rtf"},
      {"x", "a.ico", "image/vnd.microsoft.icon"},
      {"x", "settings", "text/html"},
      {"x", "archive.tar.gz", "text/html"},
      {"", "index.html", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_mime(c.bytes, c.path), c.mime) << c.path;
}

TEST(LookupEmbedded, FollowsTheCandidateRulesAndTypesByTheRequestedPath) {
  const EmbeddedBuild& build = embedded_build();
  const struct {
    std::string path, body_part, mime;
  } cases[] = {
      {"/", "fixture index", "text/html"},
      {"", "fixture index", "text/html"},
      {"/about", "about page", "text/html"},
      {"/about/", "about page", "text/html"},
      {"/nested", "nested index", "text/html"},
      {"/assets/app.js", "console.log", "text/javascript"},
      // Paths come decoded: a "%" is a character of the name.
      {"/assets/%61pp.js", "fixture index", "text/javascript"},
      {"/no/such/route", "fixture index", "text/html"},
      {"/assets/style.css", "color:red", "text/css"},
  };
  for (const auto& c : cases) {
    auto asset = lookup_embedded(build, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_NE(asset->bytes.find(c.body_part), std::string::npos) << c.path;
    EXPECT_EQ(asset->mime, c.mime) << c.path;
    EXPECT_FALSE(asset->csp);
  }
  EXPECT_EQ(lookup_embedded(build, "/assets/logo.png")->mime, "image/png");
}

TEST(LookupEmbedded, TheHashFromTheIndexIsThatOfTheFileTheLookupAnswers) {
  const EmbeddedBuild& build = embedded_build();
  for (const std::string path : {"/", "", "/about", "/about/", "/nested", "/assets/app.js", "/assets/%61pp.js",
                                 "/no/such/route", "/assets/logo.png", "/index.html"}) {
    const auto asset = lookup_embedded(build, path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(lookup_embedded_hash(build, path), content_hash(asset->bytes)) << path;
  }
  const EmbeddedBuild empty({}, nullptr);
  EXPECT_FALSE(lookup_embedded_hash(empty, "/index.html"));
}

// The server's answers from the embedded build and the lookup take the same
// steps: the same bytes under the same type for every path. The server
// percent-decodes the request path once, before the lookup, which takes
// decoded paths.
TEST(LookupEmbedded, TheServerAnswersEmbeddedFilesAsTheLookupDoes) {
  ServeContext context;
  context.served_build = std::make_shared<ServedBuildSlot>();
  context.embedded = &embedded_build();
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/", "/"},
      {"/about", "/about"},
      {"/about/", "/about/"},
      {"/nested", "/nested"},
      {"/nested/", "/nested/"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/%61pp.js", "/assets/app.js"},
      {"/assets/logo.png", "/assets/logo.png"},
      {"/assets/style.css", "/assets/style.css"},
      {"/no/such/route", "/no/such/route"},
      {"/desktop-widget.html", "/desktop-widget.html"},
      {"/ota-build.json", "/ota-build.json"},
  };
  for (const auto& [path, decoded] : requests) {
    const auto asset = lookup_embedded(embedded_build(), decoded);
    ASSERT_TRUE(asset) << path;
    for (int round = 0; round < 2; ++round) {  // the second from the cache of decoded files
      const Answer answer = answer_request(context, path);
      EXPECT_EQ(answer.status, 200) << path;
      EXPECT_EQ(*answer.body, asset->bytes) << path;
      ASSERT_FALSE(answer.headers.empty()) << path;
      EXPECT_EQ(answer.headers[0], (std::pair<std::string, std::string>{"Content-Type", asset->mime})) << path;
    }
  }
}

TEST(LookupEmbedded, ABuildWithoutIndexFindsNothingForUnknownPaths) {
  const EmbeddedBuild empty({}, nullptr);
  EXPECT_FALSE(lookup_embedded(empty, "/"));
  EXPECT_FALSE(lookup_embedded(empty, "/anything"));
}

}  // namespace
}  // namespace nomlark
