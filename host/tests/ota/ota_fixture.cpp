#include "ota/ota_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace nomlark::testing {
namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts argv[0] from PATH with stdout sent to `stdout_fd` (or /dev/null) and
// stderr to the file `stderr_path` when given.
pid_t spawn(const std::vector<std::string>& argv, int stdout_fd, const std::string& stderr_path = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  auto args = c_argv(argv);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

std::filesystem::path repo_root() {
  // NOMLARK_TEST_TOOLS_DIR is <repo>/host/tests/tools.
  return std::filesystem::path(NOMLARK_TEST_TOOLS_DIR).parent_path().parent_path().parent_path();
}

std::filesystem::path fixture_web_dir() { return repo_root() / "host" / "tests" / "fixtures" / "web"; }

void run_tool(const std::vector<std::string>& argv) {
  TempDir dir;
  const auto errors = dir / "stderr";
  const pid_t pid = spawn(argv, -1, errors.string());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed: " + read_file(errors));
}

const TempDir& key_dir() {
  static const auto dir = std::make_unique<TempDir>();
  return *dir;
}

std::filesystem::path new_rsa_key(const std::string& name) {
  const auto path = key_dir() / name;
  run_tool({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path.string()});
  return path;
}

const TestKeys& test_keys() {
  static const TestKeys keys = [] {
    TestKeys k;
    const auto& d = key_dir();
    k.signing_key = new_rsa_key("ota-signing.pem");
    run_tool({"openssl", "pkey", "-in", k.signing_key.string(), "-pubout", "-out", (d / "ota-public.pem").string()});
    k.public_pem = read_file(d / "ota-public.pem");
    // The TLS key only needs to be real, not RSA: an EC key is made at once.
    k.tls_cert = d / "tls-cert.pem";
    k.tls_key = d / "tls-key.pem";
    run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", k.tls_key.string(), "-out", k.tls_cert.string(), "-days", "2", "-subj", "/CN=localhost",
              "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    return k;
  }();
  return keys;
}

const std::filesystem::path& other_signing_key() {
  static const auto path = new_rsa_key("other-signing.pem");
  return path;
}

std::string openssl_sign_base64(const std::filesystem::path& key, const std::string& body) {
  TempDir dir;
  write_file(dir / "body", body);
  run_tool({"openssl", "dgst", "-sha256", "-sign", key.string(), "-out", (dir / "sig").string(), (dir / "body").string()});
  run_tool({"openssl", "base64", "-A", "-in", (dir / "sig").string(), "-out", (dir / "sig.b64").string()});
  return read_file(dir / "sig.b64");
}

OtaService::OtaService(std::filesystem::path release_dir) : dir_(std::move(release_dir)) {
  std::filesystem::create_directories(dir_);
  const auto& keys = test_keys();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = spawn({"node", (repo_root() / "tests" / "tools" / "ota-service.mjs").string(), "--port", "0", "--dir",
                dir_.string(), "--cert", keys.tls_cert.string(), "--key", keys.tls_key.string()},
               fds[1]);
  close(fds[1]);
  std::string line;
  pollfd wait{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 15'000) == 1) {
    char buffer[128];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  unsigned port = 0;
  if (std::sscanf(line.c_str(), "listening on %u", &port) != 1) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the OTA service did not start: " + line);
  }
  port_ = static_cast<uint16_t>(port);
}

OtaService::~OtaService() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string OtaService::base_url() const { return "https://localhost:" + std::to_string(port_) + "/ota"; }

void OtaService::script(const Json& response) const {
  if (response.is_null()) std::filesystem::remove(dir_ / "response.json");
  else write_file(dir_ / "response.json", response.dump());
}

std::vector<Json> OtaService::requests() const {
  std::vector<Json> out;
  std::istringstream lines(read_file(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
  return out;
}

std::vector<std::string> OtaService::file_requests() const {
  std::vector<std::string> out;
  const std::string prefix = "/ota/files/";
  for (const auto& request : requests()) {
    const auto url = request["url"].get<std::string>();
    if (url.starts_with(prefix)) out.push_back(url.substr(prefix.size()));
  }
  return out;
}

void OtaService::clear_requests() const { std::filesystem::remove(dir_ / "requests.log"); }

void publish(const std::filesystem::path& web_dir, const OtaService& service, const Release& release) {
  std::vector<std::string> argv{"node",
                                (repo_root() / "scripts" / "ota-publish.mjs").string(),
                                "--dir",
                                web_dir.string(),
                                "--out",
                                service.dir().string(),
                                "--key",
                                release.key.value_or(test_keys().signing_key).string(),
                                "--base-url",
                                service.base_url() + "/files",
                                "--id",
                                release.id,
                                "--created-at",
                                release.created_at,
                                "--runtime-version",
                                release.runtime_version};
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
  config.ota_ca_file = test_keys().tls_cert.string();
  return config;
}

uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace nomlark::testing
