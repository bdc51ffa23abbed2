#pragma once
// Real parts for the OTA tests: keys and a TLS certificate made with the
// openssl command at test time, releases made with the project's publishing
// tool, and the local HTTPS OTA service run as a child process.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/json_read.h"
#include "platform/fake_shell.h"
#include "support/child_process.h"
#include "support/tcp.h"

namespace nomlark::testing {

std::filesystem::path repo_root();
// The source folder of the web build embedded into the tests.
std::filesystem::path fixture_web_dir();

struct TestKeys {
  std::filesystem::path signing_key;  // RSA-2048 private key, PEM
  std::string public_pem;             // its public half as SubjectPublicKeyInfo PEM
  std::filesystem::path tls_cert;     // self-signed, for localhost and 127.0.0.1
  std::filesystem::path tls_key;
};

// Made once per test run, removed at exit.
const TestKeys& test_keys();
// An unrelated RSA-2048 private key.
const std::filesystem::path& other_signing_key();

// Base64 of an RSASSA-PKCS1-v1_5 / SHA-256 signature of `body`, made by openssl.
std::string openssl_sign_base64(const std::filesystem::path& key, const std::string& body);

// The local OTA service over HTTPS on 127.0.0.1, answering from `release_dir`;
// it ends with this object, or with this process.
class OtaService {
 public:
  explicit OtaService(std::filesystem::path release_dir);
  ~OtaService();
  OtaService(const OtaService&) = delete;
  OtaService& operator=(const OtaService&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;  // https://localhost:<port>/ota
  const std::filesystem::path& dir() const { return dir_; }

  // Scripts the manifest answer (see tests/tools/ota-service.mjs); null removes the script.
  void script(const Json& response) const;
  // Every request received since the last clear, oldest first.
  std::vector<Json> requests() const;
  std::vector<std::string> file_requests() const;  // the hashes of GET /ota/files/<hash>
  void clear_requests() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ChildService> process_;
  // Held for the service's whole life: it ends when this closes, even when
  // this process is killed before it can stop it.
  std::optional<TcpConnection> lifeline_;
  uint16_t port_ = 0;
};

struct Release {
  std::string id;
  std::optional<uint64_t> ota_number;
  std::string created_at = "2025-04-01T00:00:00.000Z";
  std::string runtime_version = "1.0.2";
  std::optional<std::filesystem::path> key;  // default: test_keys().signing_key
};

// Publishes `web_dir` into the service's folder with the project's tool.
void publish(const std::filesystem::path& web_dir, const OtaService& service, const Release& release);

// A build configuration of the host that trusts the service and its key.
BuildConfig config_for(const std::string& base_url);

}  // namespace nomlark::testing
