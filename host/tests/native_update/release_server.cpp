#include "release_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace nomlark::testing {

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
