// The three commands against a real HTTPS release server on 127.0.0.1: the
// cases that read the same on every platform.
#include "commands_fixture.h"

#include <chrono>
#include <functional>
#include <future>

#include "native_update/package_install.h"

namespace nomlark::native_update {
namespace {

using namespace std::chrono_literals;
using testing::Route;
using testing::Stream;

// The fixture's current version is 1.0.2+4, so 1.0.3+5 is newer and check answers its build number
// 5 while keeping the release as pending.
TEST_F(NativeUpdateCommands, ANewerReleaseIsFoundThenNoneEmptiesPending) {
  publish("1.0.3+5", "v1.0.3");
  const auto found = check();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, 5u);
  EXPECT_EQ(pending_version(), "1.0.3+5");

  // The build number alone makes a newer release.
  publish("1.0.2+9", "v1.0.2+9");
  // 1.0.2+9 differs only after the plus sign and still counts as newer, answering 9.
  const auto rebuilt = check();
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
  EXPECT_EQ(*rebuilt, 9u);
  EXPECT_EQ(pending_version(), "1.0.2+9");

  // An equal build, a lower build and an older release with no build number each answer null and
  // clear the pending release rather than leaving the earlier one.
  for (const char* version : {"1.0.2+4", "1.0.2+3", "1.0.1"}) {
    publish(version, "old");
    const auto none = check();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(*none, std::nullopt) << version;
    EXPECT_EQ(pending_version(), std::nullopt) << version;
  }
  // With nothing pending, both later commands refuse before any transfer, so no progress event, no
  // stored bytes and no native-update log line appear.
  EXPECT_EQ(download().error(), "no update found");
  EXPECT_EQ(install().error(), "no update found");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(downloaded(), std::nullopt);
  EXPECT_TRUE(native_update_log().empty());
}

// Both the legacy and the default signing modes are covered; without a build number check has
// nothing to answer, yet the release is still pending and downloads.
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

// 1000 bytes arrive as a single piece, so the one event already reports received and total as
// 1000.
TEST_F(NativeUpdateCommands, ASingleChunkGivesExactlyOneProgressEvent) {
  const std::string content(1000, 'x');
  publish("1.0.3+5", content);
  ASSERT_TRUE(check().ok());
  ASSERT_TRUE(download().ok());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"received":1000,"total":1000})");
}

TEST_F(NativeUpdateCommands, ProgressCarriesTheAnnouncedTotalOrNull) {
  // 3 MiB is 3145728 bytes; the i*131%251 pattern keeps the body from being uniform, so a
  // misplaced or repeated piece would change the stored bytes.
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
    // With Content-Length the total is the full size; a chunked reply announces none and the total
    // is null. Each received count must rise strictly and stay within the size.
    for (const auto& event : events) {
      EXPECT_EQ(event["total"], chunked ? Json(nullptr) : Json(content.size()));
      const auto received = event["received"].get<uint64_t>();
      EXPECT_GT(received, last);
      EXPECT_LE(received, content.size());
      last = received;
    }
  }
}

// The first download stores "good build"; each case then publishes 1.0.3+6 and fails, and the
// stored bytes must stay the earlier ones.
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
  // The moved download answers 302 toward a plain http URL, which the client refuses just like a
  // direct http link.
  server->set(std::string("/files/moved") + kThisPlatform.suffix,
              Route{302, "", false, "http://127.0.0.1:9/nomlark"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto logged = log.lines().size();
    publish("1.0.3+6", "another build", c.how);
    ASSERT_TRUE(check().ok());
    const auto failed = download();
    ASSERT_FALSE(failed.ok());
    // rfind at position 0 returns 0 only when the error starts with the expected text, so only the
    // start of the message is pinned.
    EXPECT_EQ(failed.error().rfind(c.error, 0), 0u) << failed.error();
    // Exactly one warning is logged per failure, carrying the same text the command returned.
    EXPECT_EQ(native_update_log(logged),
              std::vector<std::string>{"warning|native-update|[native-update] download failed: " + failed.error()});
    EXPECT_EQ(downloaded(), "good build");
  }
}

// The first check makes 1.0.3+5 pending; no failing check below may replace or clear it.
TEST_F(NativeUpdateCommands, AFailedCheckKeepsPendingAndSaysWhy) {
  publish("1.0.3+5", "good build");
  ASSERT_TRUE(check().ok());

  // Builds a feed with only this platform's entry and the given signature, so only the signature
  // decides the error.
  const auto sig = [&](const std::string& b64) {
    return Json{{"version", "1.0.4"}, {"platforms", {{kThisPlatform.target, {{"url", "https://x"}, {"signature", b64}}}}}}
        .dump();
  };
  const std::string entry = std::string("platforms.") + kThisPlatform.target;
  const struct {
    Route feed;
    std::string error;
  } cases[] = {
      {Route{500, "oops"}, "feed request: The requested URL returned error: 500"},
      {Route{200, "<html>"}, "invalid release feed: [json.exception.parse_error.101] parse error at line 1, column 1: "
                             "syntax error while parsing value - invalid literal; last read: '<'"},
      {Route{200, R"({"version":"1.0.4","platforms":{")" + std::string(kThisPlatform.other) +
                      R"(":{"url":"https://x","signature":""}}})"},
       "the release feed has no download for " + std::string(kThisPlatform.target)},
      {Route{200, R"({"version":"1.0.4.1","platforms":{}})"},
       "invalid release feed: version: `1.0.4.1` is not a semantic version"},
      {Route{200, sig("***")}, "invalid release feed: " + entry + ": signature: not Base64"},
      {Route{200, sig(testing::base64("-----BEGIN PGP SIGNATURE-----\n"))},
       "invalid release feed: " + entry + ": invalid signature: expected an untrusted comment, a "
       "signature, a trusted comment and a global signature"},
  };
  // Unlike the download cases, each error here must match in full, and exactly one warning names
  // it.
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
  // Clearing ca_file drops the server's test certificate from the trust settings, so the check
  // fails before the new state ever gets a pending release.
  auto untrusting = config();
  untrusting.ca_file.clear();
  state = make_native_update(untrusting);
  const auto failed = check();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with(kThisPlatform.untrusted_error)) << failed.error();
  EXPECT_EQ(pending_version(), std::nullopt);
}

// These configs fail when the updater is built, so check reports the config error before any
// request and logs nothing.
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
    // Copies the working state's pending release into the broken updater to show the failure
    // leaves it in place.
    ASSERT_TRUE(broken.pending.with([&](std::optional<Release>& p) { p = *state->pending.copy(); }).ok());
    const auto failed = native_update_check(broken);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ((*broken.pending.copy())->version, "1.0.3+5");
  }
  // Scans the whole capture: the first successful check logged nothing either.
  EXPECT_TRUE(native_update_log().empty());
}

// The program of a package lies in <prefix>/bin with the package's marker in
// <prefix>/share/nomlark; a build folder's program has no marker beside it.
TEST_F(NativeUpdateCommands, OnlyAProgramWithThePackagesMarkerBesideItIsAPackageInstall) {
  const auto prefix = work / "usr";
  testing::write_file(prefix / "bin" / "nomlark", "program");
  EXPECT_FALSE(installed_by_package(prefix / "bin" / "nomlark")) << "no marker yet";
  // A directory at the marker's path does not count; only the empty regular file written next
  // does.
  std::filesystem::create_directories(prefix / kPackageMarker);
  EXPECT_FALSE(installed_by_package(prefix / "bin" / "nomlark")) << "a folder is no marker";
  std::filesystem::remove(prefix / kPackageMarker);
  testing::write_file(prefix / kPackageMarker, "");
  EXPECT_TRUE(installed_by_package(prefix / "bin" / "nomlark"));
  // Neither a missing executable path nor a bare file name without a parent folder can have a
  // marker beside it.
  EXPECT_FALSE(installed_by_package(std::nullopt)) << "an executable that cannot be located";
  EXPECT_FALSE(installed_by_package(work / "build" / "nomlark"));
  EXPECT_FALSE(installed_by_package(std::filesystem::path("nomlark")));
}

// The package manager owns a packaged host's executable: the host offers no
// release of its own, never asks the feed, and leaves the file alone, however
// new the published release.
TEST_F(NativeUpdateCommands, APackagedHostOffersNoReleaseAndLeavesItsExecutableAlone) {
  const auto file = publish("1.0.3+5", "v1.0.3");
  // The second argument marks the host as packaged; such a host reports its source as "system".
  const auto packaged = make_native_update(config(), true);
  EXPECT_EQ(native_update_source(*packaged), "system");
  const auto found = native_update_check(*packaged);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, std::nullopt);
  // Zero feed hits prove the feed was never asked; zero hits on the file later prove nothing was
  // downloaded.
  EXPECT_EQ(server->hits(kFeedPath), 0);
  EXPECT_EQ(native_update_download(*packaged, [](const Json&) {}).error(), "no update found");
  os.exe = work / "nomlark";
  testing::write_file(*os.exe, "the package's program");
  EXPECT_EQ(native_update_install(*packaged, os, shell).error(), "no update found");
  EXPECT_EQ(testing::read_file(*os.exe), "the package's program");
  EXPECT_EQ(server->hits(file), 0);
  EXPECT_FALSE(shell.restarted());

  // A host built and run from source still updates itself.
  EXPECT_EQ(native_update_source(*state), "app");
  // The fixture's own updater reports "app" and still finds build 5 on the same feed.
  EXPECT_EQ(*check(), 5u);
}

// Install needs both earlier steps in order: without a check it finds no update, after a check
// alone it reports the download missing, and neither refusal logs or restarts.
TEST_F(NativeUpdateCommands, InstallNeedsACheckAndADownload) {
  EXPECT_EQ(install().error(), "no update found");
  publish("1.0.3+5", "good build");
  ASSERT_TRUE(check().ok());
  EXPECT_EQ(install().error(), "update not downloaded");
  EXPECT_TRUE(native_update_log().empty());
  EXPECT_FALSE(shell.restarted());
}

TEST_F(NativeUpdateCommands, ACheckDuringADownloadNeitherWaitsNorDisturbsIt) {
  const std::string first = "build 1.0.3";
  const auto file = publish("1.0.3+5", first);
  ASSERT_TRUE(check().ok());

  // Holds the download's response at the server so the transfer stays open while the check runs.
  server->set(file, Route{.body = first, .held = true});
  auto downloading = std::async(std::launch::async, [this] { return download(); });
  ASSERT_TRUE(server->wait_held(file, 30s)) << "the download never reached the server";

  // The new release is published under another file, so the held route is untouched.
  publish("1.0.4+6", "build 1.0.4");
  auto checking = std::async(std::launch::async, [this] { return check(); });
  const bool check_done = checking.wait_for(20s) == std::future_status::ready;
  // The server lets the download finish before the assertion, so a check that did wait cannot
  // leave the download thread blocked.
  server->release(file);
  ASSERT_TRUE(check_done) << "the check waited for the download";
  EXPECT_EQ(*checking.get(), 6u);

  // The held download still stores the bytes it began with, while pending already names the
  // release the later check found.
  const auto fetched = downloading.get();
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(downloaded(), first);
  EXPECT_EQ(pending_version(), "1.0.4+6");
}

TEST_F(NativeUpdateCommands, TransfersBeyondTheirBoundsFailAndSayWhichBound) {
  // 64 << 10 is 65536 bytes; the feed's 1 MiB cap comes from no field here.
  limits = {.connect_timeout = 1s, .low_speed_floor = 1024, .low_speed_window = 1s, .installer_cap = 64 << 10};
  // Wraps a fixed route so every case supplies a std::function; the exactly-1-MiB case needs its
  // own function because feed_body is only known after publish.
  const auto fixed = [](Route route) { return [route] { return route; }; };
  // The exactly-1-MiB case pads the current feed_body with spaces to 1048576 bytes and must
  // succeed, while a 1048577-byte body fails.
  const struct {
    const char* name;
    bool installer;  // the installer's transfer, else the feed's
    std::function<Route()> route;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"feed stalls", false, fixed({.stream = Stream::Stall}),
       "feed request: the transfer stalled: less than 1 KiB per second for 1 s"},
      {"feed trickles", false, fixed({.stream = Stream::Trickle}),
       "feed request: the transfer stalled: less than 1 KiB per second for 1 s"},
      {"feed never ends", false, fixed({.stream = Stream::Endless}), "feed request: the response is larger than 1 MiB"},
      {"feed announces too much", false, fixed({200, std::string((1 << 20) + 1, ' ')}),
       "feed request: the response is larger than 1 MiB"},
      {"feed of exactly 1 MiB", false,
       [this] { return Route{200, feed_body + std::string((1 << 20) - feed_body.size(), ' ')}; }, ""},
      {"feed host never answers", false, {}, "feed request: no connection within 1 s"},
      {"installer stalls", true, fixed({.stream = Stream::Stall}),
       "download request: the transfer stalled: less than 1 KiB per second for 1 s"},
      {"installer trickles", true, fixed({.stream = Stream::Trickle}),
       "download request: the transfer stalled: less than 1 KiB per second for 1 s"},
      {"installer never ends", true, fixed({.stream = Stream::Endless}),
       "download request: the response is larger than 64 KiB"},
      {"installer announces too much", true, fixed({200, std::string((64 << 10) + 1, 'x')}),
       "download request: the response is larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config();
    // A case without a route points the feed at a URL whose host never answers, which trips the 1
    // s connection limit.
    if (!c.route) cfg.feed_url = server->silent_url(kFeedPath);
    // A fresh updater per case makes the changed limits and feed URL take effect.
    state = make_native_update(cfg);
    events.clear();
    const auto file = publish("1.0.3+5", "a new build");
    Status outcome;
    if (c.installer) {
      ASSERT_TRUE(check().ok());
      server->set(file, c.route());
      outcome = download();
      // Progress never reports more than the 65536-byte cap even when the transfer is cut.
      for (const auto& event : events) EXPECT_LE(event["received"].get<uint64_t>(), limits.installer_cap);
    } else {
      if (c.route) server->set(kFeedPath, c.route());
      const auto found = check();
      // Turns the check's Result into a Status so both branches are judged the same way.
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
