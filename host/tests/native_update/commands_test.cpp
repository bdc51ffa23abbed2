// The three commands against a real HTTPS release server on 127.0.0.1, with
// releases signed by the minisign tool at test time.
#include "native_update/native_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/log.h"
#include "platform/fake_shell.h"
#include "release_server.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace nomlark::native_update {
namespace {

using namespace std::chrono_literals;
using testing::MinisignKey;
using testing::read_file;
using testing::ReleaseServer;
using testing::Route;
using testing::SilentListener;
using testing::TempDir;
using testing::TlsFiles;
using testing::write_file;

constexpr const char* kFeedPath = "/nomlark/desktop/latest.json";

struct Publish {
  const MinisignKey* signer = nullptr;  // the configured key when null
  bool legacy = false;
  std::string served;             // what the server sends instead of the signed content, when not empty
  std::string trusted_comment;    // replaces the signed trusted comment, when not empty
  bool chunked = false;
  std::string url;                // the feed's download URL, when not the server's file
};

class NativeUpdateCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new TempDir();
    tls = TlsFiles::generate(keys->path());
    key = MinisignKey::generate(keys->path(), "release");
    other = MinisignKey::generate(keys->path(), "other");
  }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }

  void SetUp() override {
    server = std::make_unique<ReleaseServer>(tls);
    state = make_native_update(config());
    os.exe = work / "nomlark";
  }

  UpdaterConfig config() const {
    return {server->url(kFeedPath), key.pubkey_b64(), tls.cert.string(), "linux-x86_64", "1.0.2+4", limits};
  }

  // Puts a release of `content` on the server and answers its file path there.
  std::string publish(const std::string& version, const std::string& content, const Publish& how = {}) {
    const std::string name = "release-" + std::to_string(++published);
    const auto file = work / name;
    write_file(file, content);
    std::string sig = (how.signer ? *how.signer : key).sign(file, "timestamp:1740823200\tfile:" + name, how.legacy);
    if (!how.trusted_comment.empty()) {
      const auto start = sig.find("trusted comment: ", sig.find('\n'));
      sig.replace(start, sig.find('\n', start) - start, "trusted comment: " + how.trusted_comment);
    }
    const std::string path = "/files/" + name;
    server->set(path, Route{200, how.served.empty() ? content : how.served, how.chunked});
    feed(version, how.url.empty() ? server->url(path) : how.url, testing::base64(sig));
    return path;
  }

  void feed(const std::string& version, const std::string& url, const std::string& signature_b64) {
    const Json doc = {{"version", version},
                      {"notes", "Cat naps are now tracked"},
                      {"pub_date", "2025-03-01T10:00:00Z"},
                      {"platforms",
                       {{"windows-x86_64", {{"url", url + ".exe"}, {"signature", signature_b64}}},
                        {"linux-x86_64", {{"url", url}, {"signature", signature_b64}}}}}};
    feed_body = doc.dump();
    server->set(kFeedPath, Route{200, feed_body});
  }

  static std::string key_id(const MinisignKey& k) {
    return minisign::key_id_hex(minisign::parse_public_key(k.public_text())->key_id);
  }

  Result<std::optional<uint64_t>> check() { return native_update_check(*state); }
  Status download() {
    return native_update_download(*state, [this](const Json& payload) { events.push_back(payload); });
  }
  Status install() { return native_update_install(*state, os, shell); }

  std::optional<std::string> pending_version() {
    const auto pending = state->pending.copy();
    EXPECT_TRUE(pending.ok());
    return *pending ? std::optional((*pending)->version) : std::nullopt;
  }
  std::optional<std::string> downloaded() {
    const auto bytes = state->downloaded.copy();
    EXPECT_TRUE(bytes.ok());
    return *bytes ? std::optional(std::string((*bytes)->begin(), (*bytes)->end())) : std::nullopt;
  }
  // The native-update records from the `from`-th captured record on.
  std::vector<std::string> native_update_log(size_t from = 0) const {
    const auto all = log.lines();
    std::vector<std::string> lines;
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].find("|native-update|") != std::string::npos) lines.push_back(all[i]);
    return lines;
  }

  static inline TempDir* keys = nullptr;
  static inline TlsFiles tls;
  static inline MinisignKey key;
  static inline MinisignKey other;

  TempDir work_dir;
  const std::filesystem::path work = work_dir.path();
  std::unique_ptr<ReleaseServer> server;
  std::shared_ptr<NativeUpdate> state;
  std::vector<Json> events;
  platform::FakeOs os;
  platform::FakeShell shell;
  log::Capture log;
  int published = 0;
  Limits limits;
  std::string feed_body;  // what the feed route serves since the last publish
};

TEST_F(NativeUpdateCommands, ANewerReleaseIsFoundThenNoneEmptiesPending) {
  publish("1.0.3+5", "v1.0.3");
  const auto found = check();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, 5u);
  EXPECT_EQ(pending_version(), "1.0.3+5");

  for (const char* version : {"1.0.2+4", "1.0.2+9", "1.0.1"}) {
    publish(version, "old");
    const auto none = check();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(*none, std::nullopt) << version;
    EXPECT_EQ(pending_version(), std::nullopt) << version;
  }
  EXPECT_EQ(download().error(), "no update found");
  EXPECT_EQ(install().error(), "no update found");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(downloaded(), std::nullopt);
  EXPECT_TRUE(native_update_log().empty());
}

TEST_F(NativeUpdateCommands, AReleaseWithoutBuildNumberAnswersNullButDownloads) {
  for (const bool legacy : {false, true}) {
    const std::string content = legacy ? "signed over the file" : "signed over its hash";
    publish("1.0.3", content, {.legacy = legacy});
    const auto found = check();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, std::nullopt);
    EXPECT_EQ(pending_version(), "1.0.3");
    const auto fetched = download();
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_EQ(downloaded(), content);
  }
}

TEST_F(NativeUpdateCommands, ASingleChunkGivesExactlyOneProgressEvent) {
  const std::string content(1000, 'x');
  publish("1.0.3+5", content);
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(download().ok());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"received":1000,"total":1000})");
}

TEST_F(NativeUpdateCommands, ProgressCarriesTheAnnouncedTotalOrNull) {
  std::string content(3 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked, no Content-Length" : "Content-Length");
    events.clear();
    publish("1.0.3+5", content, {.chunked = chunked});
    ASSERT_TRUE(check().ok());
    const auto fetched = download();
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_EQ(downloaded(), content);
    ASSERT_FALSE(events.empty());
    uint64_t last = 0;
    for (const auto& event : events) {
      EXPECT_EQ(event["total"], chunked ? Json(nullptr) : Json(content.size()));
      const auto received = event["received"].get<uint64_t>();
      EXPECT_GT(received, last);
      EXPECT_LE(received, content.size());
      last = received;
    }
  }
}

TEST_F(NativeUpdateCommands, AFailedDownloadKeepsTheEarlierBytes) {
  publish("1.0.3+5", "good build");
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(download().ok());

  const struct {
    const char* name;
    Publish how;
    std::string error;
  } cases[] = {
      {"tampered file", {.served = "evil build"},
       "signature verification failed: the file does not match its signature"},
      {"tampered trusted comment", {.trusted_comment = "timestamp:1740823200\tfile:nomlark-1.0.9"},
       "signature verification failed: the trusted comment does not match its signature"},
      {"other key", {.signer = &other},
       "signature key id " + key_id(other) + " does not match the public key id " + key_id(key)},
      {"missing file", {.url = server->url("/files/missing")},
       "download request: The requested URL returned error: 404"},
      {"plain http", {.url = "http://127.0.0.1:9/nomlark"}, "download request: Protocol \"http\" not supported"},
      {"redirect to http", {.url = server->url("/files/moved")},
       "download request: Protocol \"http\" not supported"},
  };
  server->set("/files/moved", Route{302, "", false, "http://127.0.0.1:9/nomlark"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto logged = log.lines().size();
    publish("1.0.3+6", "another build", c.how);
    ASSERT_TRUE(check().ok());
    const auto failed = download();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind(c.error, 0), 0u) << failed.error();
    EXPECT_EQ(native_update_log(logged),
              std::vector<std::string>{"warning|native-update|[native-update] download failed: " + failed.error()});
    EXPECT_EQ(downloaded(), "good build");
  }
}

TEST_F(NativeUpdateCommands, AFailedCheckKeepsPendingAndSaysWhy) {
  publish("1.0.3+5", "good build");
  ASSERT_TRUE(check().ok());

  const auto sig = [&](const std::string& b64) {
    return Json{{"version", "1.0.4"}, {"platforms", {{"linux-x86_64", {{"url", "https://x"}, {"signature", b64}}}}}}
        .dump();
  };
  const struct {
    Route feed;
    std::string error;
  } cases[] = {
      {Route{500, "oops"}, "feed request: The requested URL returned error: 500"},
      {Route{200, "<html>"}, "invalid release feed: [json.exception.parse_error.101] parse error at line 1, column 1: "
                             "syntax error while parsing value - invalid literal; last read: '<'"},
      {Route{200, R"({"version":"1.0.4","platforms":{"windows-x86_64":{"url":"https://x","signature":""}}})"},
       "the release feed has no download for linux-x86_64"},
      {Route{200, R"({"version":"1.0.4.1","platforms":{}})"},
       "invalid release feed: version: `1.0.4.1` is not a semantic version"},
      {Route{200, sig("***")}, "invalid release feed: platforms.linux-x86_64: signature: not Base64"},
      {Route{200, sig(testing::base64("-----BEGIN PGP SIGNATURE-----\n"))},
       "invalid release feed: platforms.linux-x86_64: invalid signature: expected an untrusted comment, a "
       "signature, a trusted comment and a global signature"},
  };
  for (const auto& c : cases) {
    const auto logged = log.lines().size();
    server->set(kFeedPath, c.feed);
    const auto failed = check();
    ASSERT_FALSE(failed.ok()) << c.error;
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(native_update_log(logged),
              std::vector<std::string>{"warning|native-update|[native-update] check failed: " + c.error});
    EXPECT_EQ(pending_version(), "1.0.3+5");
  }
}

TEST_F(NativeUpdateCommands, TheFeedServerMustBeTrusted) {
  publish("1.0.3+5", "good build");
  auto untrusting = config();
  untrusting.ca_file.clear();
  state = make_native_update(untrusting);
  const auto failed = check();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("feed request: SSL certificate problem", 0), 0u) << failed.error();
  EXPECT_EQ(pending_version(), std::nullopt);
}

TEST_F(NativeUpdateCommands, AnUpdaterThatCannotBeBuiltFailsTheCheckWithoutALogEntry) {
  publish("1.0.3+5", "good build");
  ASSERT_TRUE(check().ok());
  const auto with = [&](auto change) {
    auto c = config();
    change(c);
    return c;
  };
  const struct {
    UpdaterConfig config;
    std::string error;
  } cases[] = {
      {with([](UpdaterConfig& c) { c.pubkey = "RWQ not base64"; }), "invalid public key: not Base64"},
      {with([](UpdaterConfig& c) { c.pubkey = testing::base64("RWQf6LRCGA9i5w==\n"); }),
       "invalid public key: expected an untrusted comment line and a key line"},
      {with([](UpdaterConfig& c) { c.current_version = "1.0.2 build 4"; }),
       "invalid current version: `1.0.2 build 4` is not a semantic version"},
  };
  for (const auto& c : cases) {
    NativeUpdate broken(c.config);
    ASSERT_TRUE(broken.pending.with([&](std::optional<Release>& p) { p = *state->pending.copy(); }).ok());
    const auto failed = native_update_check(broken);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ((*broken.pending.copy())->version, "1.0.3+5");
  }
  EXPECT_TRUE(native_update_log().empty());
}

TEST_F(NativeUpdateCommands, InstallNeedsACheckAndADownload) {
  EXPECT_EQ(install().error(), "no update found");
  publish("1.0.3+5", "good build");
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(install().error(), "update not downloaded");
  EXPECT_TRUE(native_update_log().empty());
  EXPECT_FALSE(shell.restarted());
}

TEST_F(NativeUpdateCommands, InstallReplacesTheRunningExecutableAndRestarts) {
  write_file(*os.exe, "#!/bin/sh\necho 1.0.2+4\n");
  ASSERT_EQ(::chmod(os.exe->c_str(), 0755), 0);
  const std::string next = "#!/bin/sh\necho 1.0.3+5\n";
  const auto file = publish("1.0.3+5", next);
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(download().ok());

  const auto installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(*os.exe), next);
  EXPECT_EQ(testing::run_tool({os.exe->string()}), "1.0.3+5\n");
  EXPECT_TRUE(shell.restarted());
  EXPECT_EQ(shell.exit_code(), std::nullopt);
  EXPECT_EQ(downloaded(), next) << "the bytes stay for a later install";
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

  os.exe = work / "nomlark";
  write_file(*os.exe, "old");
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(read_file(*os.exe), next);
  EXPECT_TRUE(shell.restarted());
  EXPECT_EQ(server->hits(file), 2) << "install downloads nothing";
}

TEST_F(NativeUpdateCommands, ACheckDuringADownloadNeitherWaitsNorDisturbsIt) {
  const std::string first = "build 1.0.3";
  const auto file = publish("1.0.3+5", first);
  ASSERT_TRUE(check().ok());

  std::promise<void> serving;
  std::promise<void> release;
  auto released = release.get_future().share();
  server->set(file, Route{200, first, false, "", [&serving, released] {
                            serving.set_value();
                            released.wait_for(30s);
                          }});
  auto downloading = std::async(std::launch::async, [this] { return download(); });
  serving.get_future().wait();

  publish("1.0.4+6", "build 1.0.4");
  auto checking = std::async(std::launch::async, [this] { return check(); });
  const bool check_done = checking.wait_for(20s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(check_done) << "the check waited for the download";
  EXPECT_EQ(*checking.get(), 6u);

  const auto fetched = downloading.get();
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(downloaded(), first);
  EXPECT_EQ(pending_version(), "1.0.4+6");
}

// Bodies sent piece by piece until the client gives up.
bool stall(size_t offset, httplib::DataSink& sink) {
  if (offset == 0) return sink.write(std::string(512, ' ').data(), 512);
  std::this_thread::sleep_for(50ms);
  return true;
}
bool trickle(size_t, httplib::DataSink& sink) {
  std::this_thread::sleep_for(100ms);
  return sink.write(std::string(64, ' ').data(), 64);  // 640 bytes per second
}
bool endless(size_t, httplib::DataSink& sink) { return sink.write(std::string(16 << 10, ' ').data(), 16 << 10); }

TEST_F(NativeUpdateCommands, TransfersBeyondTheirBoundsFailAndSayWhichBound) {
  limits = {.connect_timeout = 1s, .low_speed_floor = 1024, .low_speed_window = 1s, .installer_cap = 64 << 10};
  const SilentListener silent;
  const auto fixed = [](Route route) { return [route] { return route; }; };
  const struct {
    const char* name;
    bool installer;  // the installer's transfer, else the feed's
    std::function<Route()> route;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"feed stalls", false, fixed({.stream = stall}),
       "feed request: the transfer stalled: less than 1 KiB per second for 1 s"},
      {"feed trickles", false, fixed({.stream = trickle}),
       "feed request: the transfer stalled: less than 1 KiB per second for 1 s"},
      {"feed never ends", false, fixed({.stream = endless}), "feed request: the response is larger than 1 MiB"},
      {"feed announces too much", false, fixed({200, std::string((1 << 20) + 1, ' ')}),
       "feed request: the response is larger than 1 MiB"},
      {"feed of exactly 1 MiB", false,
       [this] { return Route{200, feed_body + std::string((1 << 20) - feed_body.size(), ' ')}; }, ""},
      {"feed host never answers", false, {}, "feed request: no connection within 1 s"},
      {"installer stalls", true, fixed({.stream = stall}),
       "download request: the transfer stalled: less than 1 KiB per second for 1 s"},
      {"installer trickles", true, fixed({.stream = trickle}),
       "download request: the transfer stalled: less than 1 KiB per second for 1 s"},
      {"installer never ends", true, fixed({.stream = endless}),
       "download request: the response is larger than 64 KiB"},
      {"installer announces too much", true, fixed({200, std::string((64 << 10) + 1, 'x')}),
       "download request: the response is larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config();
    if (!c.route) cfg.feed_url = silent.url(kFeedPath);
    state = make_native_update(cfg);
    events.clear();
    const auto file = publish("1.0.3+5", "a new build");
    Status outcome;
    if (c.installer) {
      ASSERT_TRUE(check().ok());
      server->set(file, c.route());
      outcome = download();
      for (const auto& event : events) EXPECT_LE(event["received"].get<uint64_t>(), limits.installer_cap);
    } else {
      if (c.route) server->set(kFeedPath, c.route());
      const auto found = check();
      outcome = found ? Status{} : found.err();
    }
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.ok()) << outcome.error();
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace nomlark::native_update
