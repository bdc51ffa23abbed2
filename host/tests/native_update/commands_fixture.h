#pragma once
// The three commands against a real HTTPS release server on 127.0.0.1, with
// releases signed by the minisign tool at test time: the fixture the
// platform-neutral cases and each platform's install cases share.
#include "native_update/native_update.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/fake_shell.h"
#include "release_server.h"
#include "support/temp_dir.h"

namespace nomlark::native_update {

inline constexpr const char* kFeedPath = "/nomlark/desktop/latest.json";

// This build's entry in the release feed: its platform key, what its
// download URL adds to the published file's (the Windows entry names an
// installer), the other platform's key, and how a check against a server
// nobody trusts begins to fail. Defined by each platform's test file.
struct FeedEntry {
  const char* target;
  const char* suffix;
  const char* other;
  const char* untrusted_error;
};
extern const FeedEntry kThisPlatform;

struct Publish {
  const testing::MinisignKey* signer = nullptr;  // the configured key when null
  bool legacy = false;
  std::string served;             // what the server sends instead of the signed content, when not empty
  std::string trusted_comment;    // replaces the signed trusted comment, when not empty
  bool chunked = false;
  std::string url;                // the feed's download URL, when not the server's file
};

class NativeUpdateCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new testing::TempDir();
    tls = testing::TlsFiles::generate(keys->path());
    key = testing::MinisignKey::generate(keys->path(), "release");
    other = testing::MinisignKey::generate(keys->path(), "other");
  }
  static void TearDownTestSuite() {
    delete keys;
    keys = nullptr;
  }

  void SetUp() override {
    server = std::make_unique<testing::ReleaseServer>(tls);
    state = make_native_update(config());
    os.exe = work / "nomlark";
  }

  UpdaterConfig config() const {
    return {server->url(kFeedPath), key.pubkey_b64(), tls.cert.string(), kThisPlatform.target, "1.0.2+4", limits};
  }

  // Puts a release of `content` on the server and answers the path this
  // platform downloads it from.
  std::string publish(const std::string& version, const std::string& content, const Publish& how = {}) {
    const std::string name = "release-" + std::to_string(++published);
    const auto file = work / name;
    testing::write_file(file, content);
    std::string sig = (how.signer ? *how.signer : key).sign(file, "timestamp:1740823200\tfile:" + name, how.legacy);
    if (!how.trusted_comment.empty()) {
      const auto start = sig.find("trusted comment: ", sig.find('\n'));
      sig.replace(start, sig.find('\n', start) - start, "trusted comment: " + how.trusted_comment);
    }
    const std::string path = "/files/" + name;
    const std::string download = path + kThisPlatform.suffix;
    server->set(download, testing::Route{200, how.served.empty() ? content : how.served, how.chunked});
    feed(version, how.url.empty() ? server->url(path) : how.url, testing::base64(sig));
    return download;
  }

  void feed(const std::string& version, const std::string& url, const std::string& signature_b64) {
    const Json doc = {{"version", version},
                      {"notes", "Cat naps are now tracked"},
                      {"pub_date", "2025-03-01T10:00:00Z"},
                      {"platforms",
                       {{"windows-x86_64", {{"url", url + ".exe"}, {"signature", signature_b64}}},
                        {"linux-x86_64", {{"url", url}, {"signature", signature_b64}}}}}};
    feed_body = doc.dump();
    server->set(kFeedPath, testing::Route{200, feed_body});
  }

  static std::string key_id(const testing::MinisignKey& k) {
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

  static inline testing::TempDir* keys = nullptr;
  static inline testing::TlsFiles tls;
  static inline testing::MinisignKey key;
  static inline testing::MinisignKey other;

  testing::TempDir work_dir;
  const std::filesystem::path work = work_dir.path();
  std::unique_ptr<testing::ReleaseServer> server;
  std::shared_ptr<NativeUpdate> state;
  std::vector<Json> events;
  platform::FakeOs os;
  platform::FakeShell shell;
  log::Capture log;
  int published = 0;
  Limits limits;
  std::string feed_body;  // what the feed route serves since the last publish
};

}  // namespace nomlark::native_update
