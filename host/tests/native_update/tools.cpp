#include "tools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace nomlark::testing {

Output run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Output result;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKey MinisignKey::generate(const std::filesystem::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key")};
  const auto made = run({"minisign", "-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
  if (made.status != 0) throw std::runtime_error("minisign -G failed");
  return key;
}

std::string MinisignKey::public_text() const { return read_file(public_file); }

std::string MinisignKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                              bool legacy) const {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", secret_file.string(), "-m", file.string(),
                                   "-x",       sig,  "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run(argv).status != 0) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

TlsFiles TlsFiles::generate(const std::filesystem::path& dir) {
  TlsFiles tls{dir / "cert.pem", dir / "key.pem"};
  const auto made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1", "-keyout", tls.key.string(), "-out", tls.cert.string()});
  if (made.status != 0) throw std::runtime_error("openssl req failed");
  return tls;
}

ReleaseServer::ReleaseServer(const TlsFiles& tls) : server_(tls.cert.c_str(), tls.key.c_str()) {
  // A client that gives up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  if (!server_.is_valid()) throw std::runtime_error("TLS server could not load its certificate");
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

ReleaseServer::~ReleaseServer() {
  closing_ = true;
  // stop() only reaches a loop that has started.
  while (!server_.is_running()) std::this_thread::yield();
  server_.stop();
  thread_.join();
}

std::string ReleaseServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void ReleaseServer::set(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

void ReleaseServer::answer(const httplib::Request& req, httplib::Response& res) {
  Route route;
  {
    std::lock_guard lock(mutex_);
    ++hits_[req.path];
    const auto it = routes_.find(req.path);
    if (it == routes_.end()) {
      res.status = 404;
      return;
    }
    route = it->second;
  }
  if (route.before) route.before();
  res.status = route.status;
  if (!route.location.empty()) res.set_header("Location", route.location);
  if (route.stream) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, stream = route.stream](size_t offset, httplib::DataSink& sink) {
                                       return !closing_ && stream(offset, sink);
                                     });
    return;
  }
  if (!route.chunked) {
    res.set_content(route.body, "application/octet-stream");
    return;
  }
  // Sent in several pieces with chunked transfer encoding: no Content-Length.
  res.set_chunked_content_provider("application/octet-stream",
                                   [body = route.body](size_t offset, httplib::DataSink& sink) {
                                     const size_t piece = std::min<size_t>(body.size() - offset, 16 * 1024);
                                     if (piece > 0) sink.write(body.data() + offset, piece);
                                     if (offset + piece >= body.size()) sink.done();
                                     return true;
                                   });
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The kernel completes the connections; nobody accepts them.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("could not listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

std::string SilentListener::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace nomlark::testing
