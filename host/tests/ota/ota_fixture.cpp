/*
 * Builds the real material the OTA tests run against by calling openssl and node as outside tools.
 * The signing key, its public PEM and a self-signed TLS certificate are made lazily on first use,
 * through function-local statics, in one temporary folder shared by the whole process. OtaService
 * starts the node service on that certificate and reads its first output line for the HTTPS port
 * and a lifeline port. Tests then drive it through files in the release folder: response.json
 * scripts the answer and requests.log is read back. publish fills the same folder with the
 * publishing script, and config_for makes a build that trusts the generated key and certificate.
 */
#include "ota/ota_fixture.h"

#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace nomlark::testing {

// Climbs three levels: <repo>/host/tests/tools to <repo>/host/tests, then <repo>/host, then
// <repo>.
std::filesystem::path repo_root() {
  // NOMLARK_TEST_TOOLS_DIR is <repo>/host/tests/tools.
  return std::filesystem::path(NOMLARK_TEST_TOOLS_DIR).parent_path().parent_path().parent_path();
}

std::filesystem::path fixture_web_dir() { return repo_root() / "host" / "tests" / "fixtures" / "web"; }

const TempDir& key_dir() {
  // A function-local static, so the folder is made on the first call from any helper, shared by
  // every key made afterwards, and kept until static destruction at exit.
  static const auto dir = std::make_unique<TempDir>();
  return *dir;
}

std::filesystem::path new_rsa_key(const std::string& name) {
  const auto path = key_dir() / name;
  // Writes a fresh 2048-bit RSA private key under the given name in the shared folder.
  run_tool({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", tool_path(path)});
  return path;
}

const TestKeys& test_keys() {
  // The lambda runs once, on the first call, and later calls return the same keys. The public half
  // is extracted and read into memory before the certificate is made.
  static const TestKeys keys = [] {
    TestKeys k;
    const auto& d = key_dir();
    k.signing_key = new_rsa_key("ota-signing.pem");
    run_tool({"openssl", "pkey", "-in", tool_path(k.signing_key), "-pubout", "-out", tool_path(d / "ota-public.pem")});
    k.public_pem = read_file(d / "ota-public.pem");
    // The certificate reuses the signing key. An EC key would be made at
    // once, but Wine's certificate check rejects an ECDSA self-signature
    // whose r or s is a byte short (about one in a hundred), and a second
    // RSA key costs a quarter of a second in every test process.
    k.tls_cert = d / "tls-cert.pem";
    k.tls_key = k.signing_key;
    // The certificate is signed by the same key, so tls_key and signing_key are one path; its
    // subjectAltName covers both localhost and 127.0.0.1.
    run_tool({"openssl", "req", "-x509", "-key", tool_path(k.tls_key), "-out", tool_path(k.tls_cert), "-days", "2",
              "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    return k;
  }();
  return keys;
}

const std::filesystem::path& other_signing_key() {
  // Made once on the first call and distinct from the signing key, so a signature made with it
  // must fail against test_keys().public_pem.
  static const auto path = new_rsa_key("other-signing.pem");
  return path;
}

std::string openssl_sign_base64(const std::filesystem::path& key, const std::string& body) {
  TempDir dir;
  write_file(dir / "body", body);
  // Signs the SHA-256 digest of the body written to a private temporary folder, then
  // base64-encodes it with -A so the returned text is on one line.
  run_tool({"openssl", "dgst", "-sha256", "-sign", tool_path(key), "-out", tool_path(dir / "sig"), tool_path(dir / "body")});
  run_tool({"openssl", "base64", "-A", "-in", tool_path(dir / "sig"), "-out", tool_path(dir / "sig.b64")});
  return read_file(dir / "sig.b64");
}

OtaService::OtaService(std::filesystem::path release_dir) : dir_(std::move(release_dir)) {
  std::filesystem::create_directories(dir_);
  const auto& keys = test_keys();
  // Port 0 lets the service choose a free port. The service must report it, with the lifeline
  // port, in its first line: sscanf must fill both values or the constructor throws with that
  // line.
  process_ = std::make_unique<ChildService>(std::vector<std::string>{
      "node", tool_path(repo_root() / "tests" / "tools" / "ota-service.mjs"), "--port", "0", "--dir", tool_path(dir_),
      "--cert", tool_path(keys.tls_cert), "--key", tool_path(keys.tls_key), "--lifeline"});
  unsigned port = 0;
  unsigned lifeline = 0;
  if (std::sscanf(process_->first_line().c_str(), "listening on %u lifeline %u", &port, &lifeline) != 2)
    throw std::runtime_error("the OTA service did not start: " + process_->first_line());
  port_ = static_cast<uint16_t>(port);
  // Members are destroyed in reverse order of declaration, so this connection closes before
  // process_ is destroyed.
  auto connection = TcpConnection::open("127.0.0.1", static_cast<uint16_t>(lifeline));
  if (!connection) throw std::runtime_error("no lifeline to the OTA service");
  lifeline_.emplace(std::move(*connection));
}

OtaService::~OtaService() = default;

std::string OtaService::base_url() const { return "https://localhost:" + std::to_string(port_) + "/ota"; }

void OtaService::script(const Json& response) const {
  // A null response deletes response.json; any other value replaces it as compact JSON.
  if (response.is_null()) std::filesystem::remove(dir_ / "response.json");
  else write_file(dir_ / "response.json", response.dump());
}

std::vector<Json> OtaService::requests() const {
  std::vector<Json> out;
  std::istringstream lines(read_file(dir_ / "requests.log"));
  // One JSON document per line of requests.log; Json::parse throws on a malformed line.
  for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
  return out;
}

std::vector<std::string> OtaService::file_requests() const {
  std::vector<std::string> out;
  const std::string prefix = "/ota/files/";
  for (const auto& request : requests()) {
    const auto url = request["url"].get<std::string>();
    // Keeps only file downloads and drops the prefix, so /ota/files/abc gives abc.
    if (url.starts_with(prefix)) out.push_back(url.substr(prefix.size()));
  }
  return out;
}

// After this, requests() sees only later requests.
void OtaService::clear_requests() const { std::filesystem::remove(dir_ / "requests.log"); }

void publish(const std::filesystem::path& web_dir, const OtaService& service, const Release& release) {
  // The base URL gets /files appended, which is the prefix file_requests() strips; a release
  // without a key of its own is signed with the test signing key.
  std::vector<std::string> argv{"node",
                                tool_path(repo_root() / "scripts" / "ota-publish.mjs"),
                                "--dir",
                                tool_path(web_dir),
                                "--out",
                                tool_path(service.dir()),
                                "--key",
                                tool_path(release.key.value_or(test_keys().signing_key)),
                                "--base-url",
                                service.base_url() + "/files",
                                "--id",
                                release.id,
                                "--created-at",
                                release.created_at,
                                "--runtime-version",
                                release.runtime_version};
  // --ota-number is passed only when the release has one, so releases can be published without it.
  if (release.ota_number) {
    argv.push_back("--ota-number");
    argv.push_back(std::to_string(*release.ota_number));
  }
  run_tool(argv);
}

BuildConfig config_for(const std::string& base_url) {
  BuildConfig config;
  config.product_name = "Nomlark";
  config.version = "1.0.2+4";
  config.identifier = "com.zentiq.nomlark.desktop";
  config.ota_base_url = base_url;
  config.ota_public_key_pem = test_keys().public_pem;
  // The public PEM checks manifest signatures, and the self-signed certificate is given as the CA
  // file for the service's HTTPS.
  config.ota_ca_file = test_keys().tls_cert.string();
  return config;
}

}  // namespace nomlark::testing
