// The OTA flow against the local HTTPS OTA service, with releases made by the
// publishing tool and a signing key made at test time: check, download, apply,
// and the app server answering from the applied build.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <map>
#include <set>

#include "app_server/app_server.h"
#include "core/content_hash.h"
#include "core/log.h"
#include "ota/http.h"
#include "ota/ota.h"
#include "ota/ota_fixture.h"
#include "support/temp_dir.h"

namespace nomlark::ota {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

const std::string kPageV1 = "<!doctype html><title>v1</title>";
const std::string kScriptV1 = "console.log('v1');";
const std::string kNewScript = "export const added = 1;";

class OtaFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<testing::OtaService>(tmp / "release");
    os.data_dir = tmp / "data";
    os.temp = tmp / "tmp";
    config = testing::config_for(service->base_url());
    restart();
  }

  void restart() { ota = init_ota(os, config, embedded_build()); }

  // The fixture web build with some files replaced, added or (nullopt) removed.
  fs::path web_build(const std::string& name, const std::map<std::string, std::optional<std::string>>& changes) {
    const auto dir = tmp / "web" / name;
    fs::create_directories(dir);
    fs::copy(testing::fixture_web_dir(), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& [key, content] : changes) {
      if (content) write_file(dir / key, *content);
      else fs::remove(dir / key);
    }
    return dir;
  }

  fs::path build_v1() {
    return web_build("v1", {{"index.html", kPageV1}, {"assets/app.js", kScriptV1}, {"assets/new.js", kNewScript}});
  }

  void publish(const fs::path& web, const testing::Release& release) { testing::publish(web, *service, release); }

  // Check, download and apply u1 (build_v1, number 7).
  void apply_v1() {
    publish(build_v1(), {"u1", 7});
    ASSERT_EQ(value(ota_check(*ota)), "update");
    ASSERT_EQ(value(ota_download(*ota)), "ready");
    ota_apply(*ota);
  }

  static std::string value(const Result<std::string>& result) { return result ? *result : "error: " + result.error(); }

  Saved state_on_disk() const {
    auto saved = parse_saved(read_file(ota->dir / "state.json"));
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : Saved{};
  }

  std::set<std::string> blob_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(ota->blob_dir())) names.insert(entry.path().filename().string());
    return names;
  }

  // Temporary files in the blob store (none when the store is gone).
  std::set<std::string> temp_names() const {
    std::set<std::string> names;
    if (!fs::is_directory(ota->blob_dir())) return names;
    for (const auto& name : blob_names())
      if (name.ends_with(".tmp")) names.insert(name);
    return names;
  }

  // The x-ota-* request headers of the n-th request, in the order sent.
  std::vector<std::pair<std::string, std::string>> ota_headers(std::size_t n) const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto requests = service->requests();
    for (const auto& pair : requests.at(n)["headers"]) {
      const auto name = pair[0].get<std::string>();
      if (name.starts_with("x-ota-")) out.emplace_back(name, pair[1].get<std::string>());
    }
    return out;
  }

  // A scripted "update" answer whose body is signed with `key`.
  static Json signed_answer(const std::string& body, const fs::path& key = testing::test_keys().signing_key) {
    return Json{{"status", "update"}, {"body", body}, {"signature", "sig=\"" + testing::openssl_sign_base64(key, body) + "\""}};
  }

  testing::TempDir tmp;
  std::unique_ptr<testing::OtaService> service;
  platform::FakeOs os;
  BuildConfig config;
  std::unique_ptr<Ota> ota;
};

struct Page {
  std::string type;
  std::string body;
};

Page get_page(uint16_t port, const std::string& target) {
  auto response = http_get({"http://localhost:" + std::to_string(port) + target, {}, 5s, 1 << 20, ""});
  EXPECT_TRUE(response) << target << ": " << response.error();
  if (!response) return {};
  EXPECT_EQ(response->status, 200) << target;
  return {response->header("Content-Type").value_or(""), response->body};
}

TEST_F(OtaFlow, UpdateDownloadApplyServesTheNewBuild) {
  publish(build_v1(), {"u1", 7});
  log::Capture capture;

  ASSERT_EQ(value(ota_check(*ota)), "update");
  const std::string installation_id = state_on_disk().installation_id;
  ASSERT_EQ(installation_id.size(), 32u);
  EXPECT_EQ(installation_id.find_first_not_of("0123456789abcdef"), std::string::npos) << installation_id;
  EXPECT_EQ(ota_headers(0), (std::vector<std::pair<std::string, std::string>>{
                                {"x-ota-app-slug", "nomlark"},
                                {"x-ota-platform", "desktop"},
                                {"x-ota-runtime-version", "1.0.2"},
                                {"x-ota-channel", "production"},
                                {"x-ota-installation-id", installation_id}}));
  EXPECT_EQ(service->requests().at(0)["url"], "/ota/godot-manifest");

  ASSERT_EQ(value(ota_download(*ota)), "ready");
  EXPECT_TRUE(capture.contains("info|ota|[ota] staged u1 (11 files, 3 downloaded)"));
  // Only what differs from the embedded build crossed the network, once each
  // (in whatever order the transfers running at once were sent).
  auto fetched = service->file_requests();
  std::sort(fetched.begin(), fetched.end());
  std::vector<std::string> changed{content_hash(kScriptV1), content_hash(kNewScript), content_hash(kPageV1)};
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(fetched, changed);
  const Saved staged = state_on_disk();
  ASSERT_TRUE(staged.pending);
  EXPECT_FALSE(staged.current);
  EXPECT_EQ(staged.pending->id, "u1");
  EXPECT_EQ(staged.pending->number, 7u);
  EXPECT_EQ(staged.pending->created_at, "2025-04-01T00:00:00.000Z");
  EXPECT_EQ(staged.pending->runtime_version, "1.0.2");
  EXPECT_EQ(staged.pending->files.size(), 11u);
  EXPECT_EQ(staged.pending->files.at("index.html"), (FileRef{content_hash(kPageV1), false}));
  EXPECT_EQ(staged.pending->files.at("assets/style.css"),
            (FileRef{content_hash(*embedded_build().get("assets/style.css")), true}));
  EXPECT_EQ(blob_names(), (std::set<std::string>{content_hash(kScriptV1), content_hash(kNewScript), content_hash(kPageV1)}));
  EXPECT_EQ(ota_running(*ota), nullptr);  // staged, not applied

  const uint16_t port = testing::free_port();
  auto server = start_app_server({ota->blob_dir(), ota->served_build, &embedded_build()}, port);
  ASSERT_TRUE(server) << server.error();
  EXPECT_NE(get_page(port, "/").body, kPageV1);

  ota_apply(*ota);
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "u1"}, {"number", 7}}));
  const struct {
    std::string target, type, body;
  } pages[] = {
      {"/", "text/html", kPageV1},
      {"/settings", "text/html", kPageV1},  // a client route gets the new build's page
      {"/friends/abc/", "text/html", kPageV1},
      {"/assets/new.js", "text/javascript", kNewScript},
      {"/assets/app.js?v=2", "text/javascript", kScriptV1},
      {"/assets/style.css", "text/css", *embedded_build().get("assets/style.css")},
      {"/desktop-widget.html?kind=cat", "text/html", *embedded_build().get("desktop-widget.html")},
  };
  for (const auto& page : pages) {
    const Page got = get_page(port, page.target);
    EXPECT_EQ(got.body, page.body) << page.target;
    EXPECT_EQ(got.type, page.type) << page.target;
  }

  // The applied build survives a restart and is counted there.
  server->reset();
  restart();
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "u1"}, {"number", 7}}));
  EXPECT_EQ(state_on_disk().boot_attempts, 1u);
  EXPECT_EQ(state_on_disk().installation_id, installation_id);
}

// A user folder whose name is not ASCII (a profile such as C:\Users\Usuário):
// the state and the downloaded files are kept in it, and after a restart the
// app server serves the applied build from there.
TEST_F(OtaFlow, AnUpdateIsKeptAndServedFromAUserFolderWithANonAsciiName) {
  os.data_dir = tmp.path() / u8"Usuário" / "AppData" / "Roaming";
  restart();
  apply_v1();
  restart();
  EXPECT_EQ(ota->dir, *os.data_dir / config.identifier / "ota");
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "u1"}, {"number", 7}}));
  EXPECT_EQ(state_on_disk().boot_attempts, 1u);
  EXPECT_EQ(blob_names(), (std::set<std::string>{content_hash(kScriptV1), content_hash(kNewScript), content_hash(kPageV1)}));

  const uint16_t port = testing::free_port();
  auto server = start_app_server({ota->blob_dir(), ota->served_build, &embedded_build()}, port);
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(get_page(port, "/").body, kPageV1);
  EXPECT_EQ(get_page(port, "/assets/app.js").body, kScriptV1);

  // Nothing went to a folder named otherwise (the name read in another code page).
  int users = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path())) users += entry.path().filename().string().starts_with("Usu");
  EXPECT_EQ(users, 1);
}

TEST_F(OtaFlow, SecondUpdateDownloadsOnlyWhatChanged) {
  apply_v1();
  const std::string installation_id = state_on_disk().installation_id;
  const std::string script_v2 = "console.log('v2');";
  publish(web_build("v2", {{"index.html", kPageV1}, {"assets/app.js", script_v2}, {"assets/new.js", kNewScript}}),
          {"u2", 8});
  service->clear_requests();
  log::Capture capture;

  ASSERT_EQ(value(ota_check(*ota)), "update");
  EXPECT_EQ(ota_headers(0).at(4), (std::pair<std::string, std::string>{"x-ota-installation-id", installation_id}));
  EXPECT_EQ(ota_headers(0).at(5), (std::pair<std::string, std::string>{"x-ota-current-id", "u1"}));
  ASSERT_EQ(value(ota_download(*ota)), "ready");
  EXPECT_TRUE(capture.contains("info|ota|[ota] staged u2 (11 files, 1 downloaded)"));
  EXPECT_EQ(service->file_requests(), std::vector<std::string>{content_hash(script_v2)});

  ota_apply(*ota);
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "u2"}, {"number", 8}}));
  // v1's script left with the update that named it.
  EXPECT_EQ(blob_names(), (std::set<std::string>{content_hash(script_v2), content_hash(kNewScript), content_hash(kPageV1)}));

  // The service sees the current id and offers nothing more.
  EXPECT_EQ(value(ota_check(*ota)), "no-update");
}

TEST_F(OtaFlow, RollbackAbandonsTheCurrentBuildAtTheNextApply) {
  apply_v1();
  write_file(service->dir() / "rollback", "");
  log::Capture capture;

  EXPECT_EQ(value(ota_check(*ota)), "rollback");
  EXPECT_TRUE(capture.contains("info|ota|[ota] server rollback directive"));
  EXPECT_EQ(state_on_disk(), (Saved{state_on_disk().installation_id, std::nullopt, std::nullopt, 0}));
  // The app server keeps the abandoned build until the next apply or start.
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "u1"}, {"number", 7}}));
  ota_apply(*ota);
  EXPECT_EQ(ota_running(*ota), nullptr);
  EXPECT_TRUE(blob_names().empty());

  // With nothing current the directive only clears what was staged.
  fs::remove(service->dir() / "rollback");
  ASSERT_EQ(value(ota_check(*ota)), "update");
  ASSERT_EQ(value(ota_download(*ota)), "ready");
  ASSERT_TRUE(state_on_disk().pending);
  write_file(service->dir() / "rollback", "");
  EXPECT_EQ(value(ota_check(*ota)), "no-update");
  EXPECT_FALSE(state_on_disk().pending);
}

TEST_F(OtaFlow, WrongBytesFromTheServiceStageNothing) {
  publish(build_v1(), {"u1", 7});
  write_file(service->dir() / "files" / content_hash(kScriptV1), "console.log('tampered');");
  ASSERT_EQ(value(ota_check(*ota)), "update");
  log::Capture capture;

  EXPECT_EQ(value(ota_download(*ota)), "error: assets/app.js: hash mismatch");
  EXPECT_TRUE(capture.contains("warning|ota|[ota] download failed: assets/app.js: hash mismatch"));
  EXPECT_EQ(state_on_disk(), (Saved{state_on_disk().installation_id, std::nullopt, std::nullopt, 0}));
  // Files fetched alongside it may stay for a later attempt; the wrong bytes never do.
  EXPECT_FALSE(blob_names().count(content_hash(kScriptV1)));
  EXPECT_EQ(temp_names(), std::set<std::string>{});
  // The offer was used up by the failed attempt.
  EXPECT_EQ(value(ota_download(*ota)), "error: nothing offered");
}

TEST_F(OtaFlow, ADownloadConsumesTheOffer) {
  publish(build_v1(), {"u1", 7});
  EXPECT_EQ(value(ota_download(*ota)), "error: nothing offered");
  ASSERT_EQ(value(ota_check(*ota)), "update");
  ASSERT_EQ(value(ota_download(*ota)), "ready");
  EXPECT_EQ(value(ota_download(*ota)), "error: nothing offered");
}

TEST_F(OtaFlow, CheckAnswersEveryShapeOfReply) {
  publish(build_v1(), {"u1", 7});
  const std::string manifest = read_file(service->dir() / "manifest.json");
  const std::string sig = read_file(service->dir() / "manifest.sig");
  auto with_manifest = [&](const std::string& from, const std::string& to) {
    std::string body = manifest;
    body.replace(body.find(from), from.size(), to);
    return body;
  };
  // The base64 decoder alone reads any byte above 0x7F as "/"; a signature so
  // spelt (sent as the header byte 0xFF) is not even taken for a header value.
  // Trailing spaces change the signature until it holds a "/".
  std::string slashed_body = manifest;
  std::string slashed_sig = testing::openssl_sign_base64(testing::test_keys().signing_key, slashed_body);
  while (slashed_sig.find('/') == std::string::npos) {
    slashed_body += ' ';
    slashed_sig = testing::openssl_sign_base64(testing::test_keys().signing_key, slashed_body);
  }
  const Json non_ascii_slash{{"status", "update"},
                             {"body", slashed_body},
                             {"signature", "sig=" + slashed_sig.replace(slashed_sig.find('/'), 1, "\u00FF")}};
  const struct {
    const char* name;
    Json script;
    std::string answer;
  } cases[] = {
      {"a byte above 0x7F for a /", non_ascii_slash, "error: server sent no signature"},
      {"no update, empty body, no signature", {{"status", "no-update"}, {"signature", nullptr}, {"body", ""}}, "no-update"},
      {"status in another case", {{"status", "Update"}}, "error: unexpected x-ota-status Update"},
      {"no status", {{"status", nullptr}}, "error: unexpected x-ota-status "},
      {"no signature", {{"signature", nullptr}}, "error: server sent no signature"},
      {"no sig item", {{"signature", "keyid=\"main\""}}, "error: malformed x-ota-signature header"},
      {"space before the =", {{"signature", "sig =\"" + sig + "\""}}, "error: malformed x-ota-signature header"},
      {"several items, quoted", {{"signature", "keyid=\"main\", sig=\"" + sig + "\""}}, "update"},
      {"unquoted", {{"signature", "sig=" + sig}}, "update"},
      {"padding missing", {{"signature", "sig=" + sig.substr(0, sig.find('='))}},
       "error: signature base64: incomplete base64 text: length 342 with missing or partial padding"},
      {"not base64", {{"signature", "sig=%%%%"}}, "error: signature base64: invalid base64 symbol at offset 0"},
      {"one body byte changed", {{"flipByte", 40}}, "error: manifest signature verification failed"},
      {"signature of another body", {{"body", manifest + " "}}, "error: manifest signature verification failed"},
      {"short signature", {{"signature", "sig=QUJD"}}, "error: manifest signature verification failed"},
      {"another key", signed_answer(manifest, testing::other_signing_key()), "error: manifest signature verification failed"},
      {"server error", {{"httpStatus", 500}}, "error: manifest request: The requested URL returned error: 500"},
      {"not found", {{"httpStatus", 404}}, "error: manifest request: The requested URL returned error: 404"},
      {"signed but not a manifest", signed_answer("[1,2]"),
       "error: manifest JSON: invalid type: sequence, expected struct Manifest"},
      {"signed manifest whose id holds a line break", signed_answer(with_manifest("\"id\":\"u1\"", "\"id\":\"u1\\r\\nx: 1\"")),
       "error: manifest JSON: invalid value: string \"u1\\r\\nx: 1\", expected an id of visible ASCII characters"},
      {"signed manifest for another runtime", signed_answer(with_manifest("\"runtimeVersion\":\"1.0.2\"", "\"runtimeVersion\":\"1.0.3\"")),
       "error: manifest runtime 1.0.3 \xE2\x89\xA0 1.0.2"},
  };
  // An offer made first survives every later answer that is not an update.
  ASSERT_EQ(value(ota_check(*ota)), "update");
  for (const auto& c : cases) {
    service->script(c.script);
    log::Capture capture;
    EXPECT_EQ(value(ota_check(*ota)), c.answer) << c.name;
    if (c.answer.starts_with("error: ")) {
      EXPECT_EQ(capture.lines(), std::vector<std::string>{"warning|ota|[ota] check failed: " + c.answer.substr(7)}) << c.name;
    }
  }
  service->script(nullptr);
  EXPECT_EQ(value(ota_download(*ota)), "ready");
  EXPECT_EQ(state_on_disk().pending->id, "u1");
  EXPECT_EQ(state_on_disk().current, std::nullopt);
}

TEST_F(OtaFlow, SendsOnlyHeaderValuesOfTheExpectedForm) {
  const std::string generated = "0123456789abcdef0123456789abcdef";
  const auto state = [](const std::string& installation_id, const std::optional<std::string>& current_id) {
    Json saved{{"installation_id", installation_id}, {"boot_attempts", 0}};
    if (current_id) {
      saved["current"] = {{"id", *current_id}, {"created_at", "2025-04-01T00:00:00.000Z"}, {"runtime_version", "1.0.2"},
                          {"files", {{"index.html", {{"hash", "h"}, {"embedded", true}}}}}};
    }
    return saved.dump();
  };
  const struct {
    const char* name;
    std::string state_json;
    std::optional<std::string> installation_id;  // nothing: a new one
    std::optional<std::string> current_id;
  } cases[] = {
      {"generated id and a plain update id", state(generated, "u0"), generated, "u0"},
      {"empty id", state("", std::nullopt), std::nullopt, std::nullopt},
      {"id with a line break and a header", state(generated + "\r\nx-injected: 1", "u0"), std::nullopt, "u0"},
      {"id in upper case", state("0123456789ABCDEF0123456789ABCDEF", std::nullopt), std::nullopt, std::nullopt},
      {"id of another length", state("abc", std::nullopt), std::nullopt, std::nullopt},
      {"update id with a line break and a header", state(generated, "u0\r\nx-injected: 1"), std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ota->dir / "state.json", c.state_json);
    restart();
    service->clear_requests();
    EXPECT_EQ(value(ota_check(*ota)), "no-update");

    const std::string sent = state_on_disk().installation_id;
    EXPECT_TRUE(is_installation_id(sent)) << sent;
    if (c.installation_id) {
      EXPECT_EQ(sent, *c.installation_id);
    }
    std::vector<std::pair<std::string, std::string>> expected{{"x-ota-app-slug", "nomlark"},
                                                              {"x-ota-platform", "desktop"},
                                                              {"x-ota-runtime-version", "1.0.2"},
                                                              {"x-ota-channel", "production"},
                                                              {"x-ota-installation-id", sent}};
    if (c.current_id) expected.emplace_back("x-ota-current-id", *c.current_id);
    EXPECT_EQ(ota_headers(0), expected);
    const auto requests = service->requests();
    for (const auto& header : requests.at(0)["headers"]) EXPECT_NE(header[0], "x-injected");
  }
}

TEST_F(OtaFlow, CheckRefusesBuildsThatAreNotNewer) {
  publish(build_v1(), {"u1", 7});
  const std::string manifest = read_file(service->dir() / "manifest.json");
  std::string older = manifest;
  older.replace(older.find("2025-04-01T00:00:00.000Z"), 24, "2025-03-02T09:59:59.999Z");
  service->script(signed_answer(older));
  log::Capture capture;
  EXPECT_EQ(value(ota_check(*ota)), "no-update");
  EXPECT_TRUE(capture.contains("info|ota|[ota] offered update predates this build; staying on embedded"));
  EXPECT_EQ(value(ota_download(*ota)), "error: nothing offered");

  // The same id as the current build, even when the service calls it an update.
  service->script(nullptr);
  apply_v1();
  service->script(signed_answer(manifest));
  EXPECT_EQ(value(ota_check(*ota)), "no-update");
  EXPECT_EQ(value(ota_download(*ota)), "error: nothing offered");
}

TEST_F(OtaFlow, SlowOrOversizedRepliesFail) {
  publish(build_v1(), {"u1", 7});
  ota->limits.check_timeout = 300ms;

  service->script({{"delayMs", 3000}});
  auto slow = ota_check(*ota);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with("manifest request: Operation timed out")) << slow.error();

  service->script({{"stallMs", 3000}});
  auto stalled = ota_check(*ota);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("manifest body: Operation timed out")) << stalled.error();

  service->script(nullptr);
  ota->limits.check_timeout = 8s;
  const auto size = read_file(service->dir() / "manifest.json").size();
  ota->limits.manifest_cap = size - 1;  // cut by one byte
  EXPECT_EQ(value(ota_check(*ota)), "error: manifest signature verification failed");
  ota->limits.manifest_cap = size;
  EXPECT_EQ(value(ota_check(*ota)), "update");
}

TEST_F(OtaFlow, AnUnusableBuiltInKeyIsNamed) {
  publish(build_v1(), {"u1", 7});
  ota->service.public_key_pem = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  auto checked = ota_check(*ota);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("public key: ")) << checked.error();
}

// Staging straight from an offer, for entries the publishing tool never writes.
class OtaStaging : public OtaFlow {
 protected:
  ManifestAsset served(const std::string& key, const std::string& content) {
    const std::string hash = content_hash(content);
    write_file(service->dir() / "files" / hash, content);
    return {hash, key, service->base_url() + "/files/" + hash};
  }
  ManifestAsset embedded_asset(const std::string& key) {
    const std::string hash = content_hash(*embedded_build().get(key));
    return {hash, key, "https://localhost:1/never-fetched"};
  }
  void offer(std::vector<ManifestAsset> assets, std::optional<uint64_t> number = std::nullopt) {
    (void)ota->offered.with([&](std::optional<Manifest>& slot) {
      slot = Manifest{"m1", "2025-04-01T00:00:00.000Z", "1.0.2", std::move(assets), number};
    });
  }

  // Staging on a thread of its own, which the test waits on for a minute at
  // most: a run stuck past that ends the test process with a failure rather
  // than hanging it until the runner gives up (a stuck thread cannot be
  // joined, so nothing short of ending the process gets past it).
  std::future<Result<std::string>> start_download() {
    std::packaged_task<Result<std::string>()> task([this] { return ota_download(*ota); });
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    return result;
  }
  static Result<std::string> finish(std::future<Result<std::string>>& download) {
    if (download.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the download did not end within 60 s";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return download.get();
  }
  Result<std::string> stage() {
    auto running = start_download();
    return finish(running);
  }
};

TEST_F(OtaStaging, RefusesBadEntriesBeforeFetchingThem) {
  const std::string good = content_hash("x");
  const struct {
    std::string key, hash;
  } cases[] = {
      {"/index.html", good}, {"a//b.js", good}, {"a/../b.js", good}, {"a\\b.js", good}, {"dir/", good}, {"", good},
      {"ok.js", good + "A"},  // 44 characters
      {"ok.js", good.substr(0, 42)},
      {"ok.js", good.substr(0, 42) + "+"},
      {"ok.js", good.substr(0, 42) + "="},
      {"ok.js", "../../../../../../etc/passwd-and-some-more-chars"},
  };
  const ManifestAsset first = served("assets/app.js", kScriptV1);
  for (const auto& c : cases) {
    offer({first, {c.hash, c.key, service->base_url() + "/files/" + good}});
    service->clear_requests();
    EXPECT_EQ(value(stage()), "error: bad asset entry " + c.key) << c.key << " " << c.hash;
    // Only the valid earlier entry was fetched (the first time) and kept for later.
    for (const auto& hash : service->file_requests()) EXPECT_EQ(hash, first.hash);
    EXPECT_TRUE(fs::exists(ota->blob_dir() / first.hash));
    EXPECT_FALSE(state_on_disk().pending);
  }
}

TEST_F(OtaStaging, FetchesOnlyOverHttpOrHttps) {
  const std::string hash = content_hash(kScriptV1);
  const struct {
    std::string url, error;
  } cases[] = {
      {"file:///etc/hostname", "assets/app.js: unsupported URL scheme file (only http and https)"},
      {"ftp://localhost/" + hash, "assets/app.js: unsupported URL scheme ftp (only http and https)"},
      {"FILE:///etc/hostname", "assets/app.js: unsupported URL scheme file (only http and https)"},
      {"files/" + hash, "assets/app.js: invalid URL: Bad scheme"},
  };
  for (const auto& c : cases) {
    offer({{hash, "assets/app.js", c.url}, served("index.html", kPageV1)});
    EXPECT_EQ(value(stage()), "error: " + c.error) << c.url;
  }
  EXPECT_TRUE(service->file_requests().empty());
}

TEST_F(OtaStaging, TakesUnchangedFilesFromTheEmbeddedBuild) {
  offer({embedded_asset("index.html"), embedded_asset("assets/logo.png"), embedded_asset("nested/index.html"),
         embedded_asset("index.html")});
  log::Capture capture;
  ASSERT_EQ(value(stage()), "ready");
  EXPECT_TRUE(capture.contains("info|ota|[ota] staged m1 (3 files, 0 downloaded)"));
  const auto pending = state_on_disk().pending;
  ASSERT_TRUE(pending);
  for (const auto& [key, ref] : pending->files) EXPECT_TRUE(ref.embedded) << key;
  EXPECT_EQ(pending->number, std::nullopt);
  EXPECT_TRUE(blob_names().empty());
  ota_apply(*ota);
  EXPECT_EQ(ota_running(*ota), (Json{{"id", "m1"}, {"number", nullptr}}));
}

TEST_F(OtaStaging, ALaterEntryForTheSameKeyWins) {
  offer({served("index.html", kPageV1), embedded_asset("index.html")}, 3);
  ASSERT_EQ(value(stage()), "ready");
  EXPECT_EQ(state_on_disk().pending->files.at("index.html"),
            (FileRef{content_hash(*embedded_build().get("index.html")), true}));
}

TEST_F(OtaStaging, NeedsAnIndexPageAfterFetchingTheRest) {
  offer({served("assets/app.js", kScriptV1), served("assets/new.js", kNewScript)});
  EXPECT_EQ(value(stage()), "error: update has no index.html");
  EXPECT_EQ(service->file_requests().size(), 2u);
  EXPECT_FALSE(state_on_disk().pending);
  // Fetched blobs stay for a later attempt.
  EXPECT_EQ(blob_names(), (std::set<std::string>{content_hash(kScriptV1), content_hash(kNewScript)}));
}

TEST_F(OtaStaging, ReusesStoredBlobsAndLeavesLeftoversToCollection) {
  const ManifestAsset page = served("index.html", kPageV1);
  const ManifestAsset script = served("assets/app.js", kScriptV1);
  const std::string leftover = script.hash + ".0123456789abcdef.tmp";  // a crash before the rename
  write_file(ota->blob_dir() / page.hash, kPageV1);                    // stored by an earlier run
  write_file(ota->blob_dir() / leftover, "cut short");
  offer({page, script});
  log::Capture capture;
  ASSERT_EQ(value(stage()), "ready");
  EXPECT_TRUE(capture.contains("info|ota|[ota] staged m1 (2 files, 1 downloaded)"));
  EXPECT_EQ(service->file_requests(), std::vector<std::string>{script.hash});
  EXPECT_EQ(read_file(ota->blob_dir() / script.hash), kScriptV1);
  EXPECT_EQ(blob_names(), (std::set<std::string>{page.hash, script.hash, leftover}));
  ota_apply(*ota);
  EXPECT_EQ(blob_names(), (std::set<std::string>{page.hash, script.hash}));
}

// Waits until the service has been asked for the file `hash` `times` times.
void wait_for_file_request(const testing::OtaService& service, const std::string& hash, std::size_t times = 1) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    const auto requests = service.file_requests();
    if (static_cast<std::size_t>(std::count(requests.begin(), requests.end(), hash)) >= times) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no request for " << hash;
    std::this_thread::sleep_for(10ms);
  }
}

// Waits until the blob `hash` is stored.
void wait_for_blob(const fs::path& blob_dir, const std::string& hash) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(blob_dir / hash)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no blob " << hash;
    std::this_thread::sleep_for(10ms);
  }
}

TEST_F(OtaStaging, AnApplyDuringADownloadKeepsTheBlobsItStoresAndReuses) {
  const std::string earlier = "export const kept = 'from an earlier run';";
  const ManifestAsset reused = served("assets/old.js", earlier);
  const ManifestAsset page = served("index.html", kPageV1);
  const ManifestAsset script = served("assets/app.js", kScriptV1);
  const ManifestAsset stalled = served("assets/new.js", kNewScript);
  write_file(ota->blob_dir() / reused.hash, earlier);  // stored, but named by no update
  write_file(ota->blob_dir() / "notes.txt", "stray");
  service->script({{"heldFiles", Json::array({stalled.hash})}});
  offer({reused, page, script, stalled});

  auto download = start_download();
  wait_for_file_request(*service, stalled.hash);
  // Fetched beside the held one, and stored while it is held.
  wait_for_blob(ota->blob_dir(), page.hash);
  wait_for_blob(ota->blob_dir(), script.hash);
  // The download has stored two blobs and found one; none is pending yet.
  ota_apply(*ota);
  EXPECT_EQ(blob_names(), (std::set<std::string>{reused.hash, page.hash, script.hash}));

  write_file(service->dir() / "go", "");
  ASSERT_EQ(value(finish(download)), "ready");
  ota_apply(*ota);
  const auto current = state_on_disk().current;
  ASSERT_TRUE(current);
  EXPECT_EQ(current->files.size(), 4u);
  for (const auto& [key, ref] : current->files) {
    EXPECT_FALSE(ref.embedded) << key;
    EXPECT_TRUE(fs::is_regular_file(ota->blob_dir() / ref.hash)) << key;
  }
}

TEST_F(OtaStaging, TwoDownloadsOfOneFileAtOnceBothStoreItWhole) {
  std::string big;
  for (int i = 0; big.size() < (16u << 20); ++i) big += "export const line" + std::to_string(i) + " = 1;\n";
  const ManifestAsset script = served("assets/big.js", big);
  service->script({{"heldFiles", Json::array({script.hash})}});
  offer({embedded_asset("index.html"), script});
  auto first = start_download();
  wait_for_file_request(*service, script.hash);
  offer({embedded_asset("index.html"), script});
  auto second = start_download();
  wait_for_file_request(*service, script.hash, 2);

  write_file(service->dir() / "go", "");
  EXPECT_EQ(value(finish(first)), "ready");
  EXPECT_EQ(value(finish(second)), "ready");
  EXPECT_EQ(content_hash(read_file(ota->blob_dir() / script.hash)), script.hash);
  EXPECT_EQ(blob_names(), std::set<std::string>{script.hash});
}

// Large enough to arrive in many pieces.
std::string big_script(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "export const line" + std::to_string(i) + " = 1;\n";
  return text;
}

TEST_F(OtaStaging, NamesTheFileWhoseTransferFailed) {
  const ManifestAsset script = served("assets/app.js", kScriptV1);
  const std::string big = big_script(4u << 20);
  const ManifestAsset large = served("assets/big.js", big);
  std::string altered = big;
  altered[altered.size() / 2] ^= 1;
  const std::string decoy = content_hash("served under another name");
  write_file(service->dir() / "files" / decoy, altered);
  const ManifestAsset changed_midway{large.hash, "assets/big.js", service->base_url() + "/files/" + decoy};
  const std::string missing = content_hash("never published");
  const struct {
    const char* name;
    ManifestAsset asset;
    std::function<void(Ota&)> setup;
    std::string error;
  } cases[] = {
      {"not on the server", {missing, "a.js", service->base_url() + "/files/" + missing}, {},
       "a.js: The requested URL returned error: 404"},
      {"cut at the cap", script, [](Ota& o) { o.limits.asset_cap = 5; }, "assets/app.js: hash mismatch"},
      {"a large body with one byte changed midway", changed_midway, {}, "assets/big.js: hash mismatch"},
      {"a large body cut at the cap", large, [](Ota& o) { o.limits.asset_cap = 1u << 20; },
       "assets/big.js: hash mismatch"},
      {"too slow", script,
       [this](Ota& o) {
         o.limits.download_timeout = 300ms;
         service->script({{"assetDelayMs", 3000}});
       },
       "assets/app.js: Operation timed out"},
      {"blob store gone", script, [](Ota& o) { fs::remove_all(o.blob_dir()); }, "assets/app.js: cannot create "},
  };
  for (const auto& c : cases) {
    restart();
    if (c.setup) c.setup(*ota);
    offer({c.asset, served("index.html", kPageV1)});
    const auto result = stage();
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
    EXPECT_FALSE(state_on_disk().pending) << c.name;
    EXPECT_FALSE(fs::exists(ota->blob_dir() / c.asset.hash)) << c.name;
    EXPECT_EQ(temp_names(), std::set<std::string>{}) << c.name;
    service->script(nullptr);
  }
}

// Waits until the blob store holds a temporary file of `hash`: its transfer is under way.
void wait_for_temp_file(const fs::path& blob_dir, const std::string& hash) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    for (const auto& entry : fs::directory_iterator(blob_dir)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(hash + ".") && name.ends_with(".tmp")) return;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no transfer of " << hash << " under way";
    std::this_thread::sleep_for(10ms);
  }
}

TEST_F(OtaStaging, FetchesAFewFilesAtOnceOnConnectionsItKeeps) {
  ota->limits.download_connections = 3;
  std::vector<ManifestAsset> assets{embedded_asset("index.html")};
  Json held = Json::array();
  for (int i = 0; i < 8; ++i) {
    assets.push_back(served("assets/part" + std::to_string(i) + ".js", "export const part = " + std::to_string(i) + ";"));
    held.push_back(assets.back().hash);
  }
  service->script({{"heldFiles", held}});
  offer(assets);
  log::Capture capture;
  auto download = start_download();

  // The first three are asked for at once, while none has been answered...
  for (std::size_t i = 1; i <= 3; ++i) wait_for_file_request(*service, assets[i].hash);
  // ...and no more than three.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service->file_requests().size(), 3u);

  write_file(service->dir() / "go", "");
  ASSERT_EQ(value(finish(download)), "ready");
  EXPECT_TRUE(capture.contains("info|ota|[ota] staged m1 (9 files, 8 downloaded)"));
  for (std::size_t i = 1; i < assets.size(); ++i)
    EXPECT_EQ(content_hash(read_file(ota->blob_dir() / assets[i].hash)), assets[i].hash) << assets[i].key;
  std::set<int> connections;
  for (const auto& request : service->requests()) connections.insert(request["port"].get<int>());
  EXPECT_LE(connections.size(), 3u) << "each worker keeps its connection";
}

TEST_F(OtaStaging, TheEarliestFailureInManifestOrderIsNamedWhicheverCameFirst) {
  const ManifestAsset tampered = served("assets/app.js", kScriptV1);
  write_file(service->dir() / "files" / tampered.hash, "console.log('tampered');");
  const std::string missing = content_hash("never published");
  const struct {
    const char* name;
    ManifestAsset fails_sooner;
  } cases[] = {
      {"a later file the server lacks", {missing, "a.js", service->base_url() + "/files/" + missing}},
      {"a later entry that is refused", {missing, "/a.js", service->base_url() + "/files/" + missing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(service->dir() / "go");
    service->clear_requests();
    service->script({{"heldFiles", Json::array({tampered.hash})}});
    offer({tampered, c.fails_sooner, served("index.html", kPageV1)});
    auto download = start_download();
    wait_for_file_request(*service, tampered.hash);
    // The later entry has failed by now; the earlier one is still held.
    std::this_thread::sleep_for(300ms);
    write_file(service->dir() / "go", "");
    EXPECT_EQ(value(finish(download)), "error: assets/app.js: hash mismatch");
    EXPECT_FALSE(state_on_disk().pending);
    EXPECT_EQ(temp_names(), std::set<std::string>{});
  }
}

TEST_F(OtaStaging, AFailureStopsTheTransfersAfterItAndLeavesNoTemporaryFile) {
  const ManifestAsset stalled = served("assets/big.js", big_script(4u << 20));
  const std::string missing = content_hash("never published");
  service->script({{"heldFiles", Json::array({missing})}, {"stalledFiles", Json::array({stalled.hash})}});
  offer({{missing, "a.js", service->base_url() + "/files/" + missing}, stalled, served("index.html", kPageV1)});
  auto download = start_download();

  // Half of the later file is on the disk when the earlier one fails.
  wait_for_temp_file(ota->blob_dir(), stalled.hash);
  write_file(service->dir() / "go", "");
  // The stalled transfer would otherwise run to its 180-second timeout.
  EXPECT_EQ(value(finish(download)), "error: a.js: The requested URL returned error: 404");
  EXPECT_FALSE(fs::exists(ota->blob_dir() / stalled.hash));
  EXPECT_EQ(temp_names(), std::set<std::string>{});
  EXPECT_FALSE(state_on_disk().pending);
}

}  // namespace
}  // namespace nomlark::ota
