#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_server/app_server.h"
#include "core/content_hash.h"
#include "core/embedded_build.h"
#include "support/raw_http.h"
#include "support/tcp.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace nomlark {
namespace {

using testing::free_port;
using testing::http_request;
using testing::TempDir;

class AppServerTest : public ::testing::Test {
 protected:
  void start(const EmbeddedBuild& build = embedded_build(), std::size_t cache_bytes = kDecodedCacheBytes) {
    port = free_port();
    auto started = start_app_server({blobs.path(), slot, &build, std::make_shared<BodyCache>(cache_bytes)}, port);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  // Stores `bytes` as a blob and returns its file reference.
  FileRef blob(const std::string& bytes) {
    const std::string hash = content_hash(bytes);
    testing::write_file(blobs / hash, bytes);
    return {hash, false};
  }

  TempDir blobs;
  std::shared_ptr<ServedBuildSlot> slot = std::make_shared<ServedBuildSlot>();
  std::unique_ptr<AppServer> server;
  uint16_t port = 0;
};

TEST_F(AppServerTest, ServesTheEmbeddedBuildWithHeadersInOrder) {
  start();
  auto r = http_request(port, "GET", "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("fixture index"), std::string::npos);
  ASSERT_GE(r->headers.size(), 2u);
  // Our two headers come first and in this order; the server adds framing after them.
  std::vector<std::string> names;
  for (const auto& [name, _] : r->headers) {
    if (name == "Content-Type" || name == "Cache-Control" || name == "Content-Security-Policy") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Cache-Control"}));
  EXPECT_EQ(r->header("Content-Type"), "text/html");
  EXPECT_EQ(r->header("Cache-Control"), "no-cache");
}

TEST_F(AppServerTest, ClientRoutesQueriesAndTypes) {
  start();
  const struct {
    std::string target, body_part, mime;
  } cases[] = {
      {"/settings", "fixture index", "text/html"},
      {"/you/menu-bar?tab=1", "fixture index", "text/html"},
      {"/desktop-widget.html?kind=cat", "widget page", "text/html"},
      {"/assets/app.js?v=3#top", "console.log", "text/javascript"},
      {"/assets/logo.png", "PNG", "image/png"},
      {"/assets/icon.svg", "<svg", "image/svg+xml"},
      {"/assets/data.json", "\"a\"", "application/json"},
      {"/%2e%2e/%2e%2e/etc/passwd", "fixture index", "text/html"},
      // Nothing outside the build is read; the type still follows the requested name.
      {"/assets/%2e%2e%2f%2e%2e%2fCMakeLists.txt", "fixture index", "text/plain"},
      {"/" + std::string(20000, 'a'), "fixture index", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = http_request(port, "GET", c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, 200) << c.target;
    EXPECT_NE(r->body.find(c.body_part), std::string::npos) << c.target;
    EXPECT_EQ(r->header("Content-Type"), c.mime) << c.target;
  }
}

// A "%25" decodes to a "%" that stays: embedded files and blobs are matched
// against the same once-decoded path.
TEST_F(AppServerTest, PathsAreDecodedOnceForBothBuilds) {
  start();
  const struct {
    std::string target, body_part, mime;
  } embedded[] = {
      {"/assets/%61pp.js", "console.log", "text/javascript"},
      {"/desktop-widget%252Ehtml", "fixture index", "text/html"},
      {"/assets/%2561pp.js", "fixture index", "text/javascript"},
  };
  for (const auto& c : embedded) {
    auto r = http_request(port, "GET", c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_NE(r->body.find(c.body_part), std::string::npos) << c.target << ": " << r->body;
    EXPECT_EQ(r->header("Content-Type"), c.mime) << c.target;
  }

  Update update{"u1", "2025-04-01T00:00:00Z", "1.0.2", std::nullopt, {}};
  update.files["index.html"] = blob("<html>ota index</html>");
  update.files["%41.js"] = blob("literal percent");
  update.files["A.js"] = blob("decoded twice");
  slot->store(update);
  EXPECT_EQ(http_request(port, "GET", "/%2541.js")->body, "literal percent");
  EXPECT_EQ(http_request(port, "GET", "/%41.js")->body, "decoded twice");
  EXPECT_NE(http_request(port, "GET", "/desktop-widget%252Ehtml")->body.find("ota index"), std::string::npos);
}

TEST_F(AppServerTest, EveryMethodGetsTheSameAnswer) {
  start();
  const auto get = http_request(port, "GET", "/about");
  ASSERT_TRUE(get);
  for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
    auto r = http_request(port, method, "/about", "localhost", method == "POST" ? "some body" : "");
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 200) << method;
    EXPECT_EQ(r->body, get->body) << method;
    EXPECT_EQ(r->header("Content-Type"), "text/html") << method;
  }
  auto head = http_request(port, "HEAD", "/about");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

TEST_F(AppServerTest, NotFoundWhenTheBuildHasNoIndex) {
  const EmbeddedBuild empty({}, nullptr);
  start(empty);
  auto r = http_request(port, "GET", "/anything");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "not found");
  EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_FALSE(r->header("Cache-Control"));
}

TEST_F(AppServerTest, ServesTheActiveOtaBuildFromBlobsAndEmbeddedFiles) {
  start();
  Update update{"u1", "2025-04-01T00:00:00Z", "1.0.2", 7, {}};
  update.files["index.html"] = blob("<html>ota index</html>");
  update.files["assets/new.js"] = blob("console.log('new')");
  update.files["logo.png"] = blob(testing::read_file(std::string(NOMLARK_FIXTURE_WEB) + "/assets/logo.png"));
  update.files["data.JSON"] = blob("{\"x\":1}");
  update.files["desktop-widget.html"] = {content_hash("ignored"), true};
  slot->store(update);

  EXPECT_NE(http_request(port, "GET", "/")->body.find("ota index"), std::string::npos);
  EXPECT_NE(http_request(port, "GET", "/settings")->body.find("ota index"), std::string::npos);
  EXPECT_NE(http_request(port, "GET", "/a/b/")->body.find("ota index"), std::string::npos);
  EXPECT_EQ(http_request(port, "GET", "/assets/new.js")->header("Content-Type"), "text/javascript");
  EXPECT_EQ(http_request(port, "GET", "/logo.png")->header("Content-Type"), "image/png");
  EXPECT_EQ(http_request(port, "GET", "/data.JSON")->header("Content-Type"), "text/html");
  // An embedded file reference reads the embedded build.
  EXPECT_NE(http_request(port, "GET", "/desktop-widget.html?kind=cat")->body.find("widget page"), std::string::npos);
}

TEST_F(AppServerTest, FallsThroughToTheEmbeddedBuildWhenTheOtaFileIsMissing) {
  start();
  Update update{"u1", "2025-04-01T00:00:00Z", "1.0.2", std::nullopt, {}};
  update.files["index.html"] = {content_hash("deleted from disk"), false};
  update.files["evil.html"] = {"../../../../etc/passwd", false};
  slot->store(update);
  EXPECT_NE(http_request(port, "GET", "/")->body.find("fixture index"), std::string::npos);
  // A hash that is not a content hash never names a file.
  EXPECT_NE(http_request(port, "GET", "/evil")->body.find("fixture index"), std::string::npos);
}

TEST_F(AppServerTest, AChangedSlotTakesEffectAtTheNextRequest) {
  start();
  EXPECT_NE(http_request(port, "GET", "/")->body.find("fixture index"), std::string::npos);
  Update update{"u2", "2025-04-01T00:00:00Z", "1.0.2", std::nullopt, {}};
  update.files["index.html"] = blob("<html>second build</html>");
  slot->store(update);
  EXPECT_NE(http_request(port, "GET", "/")->body.find("second build"), std::string::npos);
  slot->store(std::nullopt);
  EXPECT_NE(http_request(port, "GET", "/")->body.find("fixture index"), std::string::npos);
}

TEST_F(AppServerTest, ASwapBetweenRequestsNeverServesAStaleFile) {
  start();
  const std::string embedded_js = testing::read_file(std::string(NOMLARK_FIXTURE_WEB) + "/assets/app.js");
  Update first{"u1", "2025-04-01T00:00:00Z", "1.0.2", std::nullopt, {}};
  first.files["index.html"] = blob("<html>first build</html>");
  first.files["assets/app.js"] = blob("console.log('first')");
  Update second = first;
  second.id = "u2";
  second.files["assets/app.js"] = blob("console.log('second')");
  Update back_to_embedded = second;
  back_to_embedded.id = "u3";
  back_to_embedded.files["assets/app.js"] = {content_hash(embedded_js), true};

  // The embedded file is kept after the first answer; every swap must still
  // show at once, both ways.
  const struct {
    std::optional<Update> build;
    std::string js;
  } steps[] = {
      {std::nullopt, embedded_js},
      {std::nullopt, embedded_js},
      {first, "console.log('first')"},
      {second, "console.log('second')"},
      {back_to_embedded, embedded_js},
      {first, "console.log('first')"},
      {std::nullopt, embedded_js},
  };
  for (const auto& step : steps) {
    slot->store(step.build);
    auto r = http_request(port, "GET", "/assets/app.js");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, step.js) << (step.build ? step.build->id : "embedded");
    EXPECT_EQ(r->header("Content-Type"), "text/javascript");
  }
}

TEST_F(AppServerTest, RequestsDuringSwapsGetOneWholeFileOfOneBuild) {
  start();
  const std::string embedded_js = testing::read_file(std::string(NOMLARK_FIXTURE_WEB) + "/assets/app.js");
  const std::string big(200000, 'x');  // spans many socket writes
  Update ota{"u1", "2025-04-01T00:00:00Z", "1.0.2", std::nullopt, {}};
  ota.files["index.html"] = blob("<html>ota</html>");
  ota.files["assets/app.js"] = blob("/*" + big + "*/");

  std::atomic<bool> done = false;
  std::thread swapper([&] {
    for (int i = 0; !done; ++i) {
      slot->store(i % 2 ? std::optional<Update>(ota) : std::nullopt);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> embedded_answers = 0, ota_answers = 0, other_answers = 0;
  for (int c = 0; c < 2; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto r = http_request(port, "GET", "/assets/app.js");
        if (r && r->body == embedded_js) ++embedded_answers;
        else if (r && r->body == "/*" + big + "*/") ++ota_answers;
        else ++other_answers;
      }
    });
  }
  for (auto& client : clients) client.join();
  done = true;
  swapper.join();
  EXPECT_EQ(other_answers, 0);
  EXPECT_EQ(embedded_answers + ota_answers, 200);
}

TEST_F(AppServerTest, AnswersWholeFilesWhenNoneFitsTheCache) {
  start(embedded_build(), 16);
  const std::string index = testing::read_file(std::string(NOMLARK_FIXTURE_WEB) + "/index.html");
  const std::string js = testing::read_file(std::string(NOMLARK_FIXTURE_WEB) + "/assets/app.js");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(http_request(port, "GET", "/")->body, index);
    EXPECT_EQ(http_request(port, "GET", "/assets/app.js")->body, js);
  }
}

TEST_F(AppServerTest, APortInUseIsAnError) {
  start();
  auto again = start_app_server({blobs.path(), slot, &embedded_build()}, port);
  ASSERT_FALSE(again);
  // The bind's own text: the C library's on Linux, the system's on Windows.
  EXPECT_THAT(again.error(), ::testing::AnyOf(::testing::HasSubstr("Address already in use (os error 98)"),
                                              ::testing::HasSubstr("(os error 10048)")));
}

// A host started right after another must get the same port: the server's
// side of the connections it closed, waiting out their time, must not hold it.
TEST_F(AppServerTest, TheNextServerGetsThePortWhileClosedConnectionsWaitOutTheirTime) {
  start();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(http_request(port, "GET", "/"));  // "Connection: close"
  server.reset();
  auto again = start_app_server({blobs.path(), slot, &embedded_build()}, port);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(http_request(port, "GET", "/")->status, 200);
}

}  // namespace
}  // namespace nomlark
