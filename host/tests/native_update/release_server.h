#pragma once
// An HTTPS release server and a silent listener on loopback for the
// native-update tests.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tools.h"

namespace nomlark::testing {

// What a route answers.
struct Route {
  int status = 200;
  std::string body;
  bool chunked = false;  // no Content-Length
  std::string location;  // a Location header, for redirects
  std::function<void()> before;  // runs in the server thread before answering
  // Sends the body instead of `body`, chunked: called again and again with the
  // bytes sent so far until it answers false. It is not called again once
  // the server is being destroyed.
  std::function<bool(size_t offset, httplib::DataSink& sink)> stream;
};

// An HTTPS server on 127.0.0.1 with routes that tests can change at any time.
class ReleaseServer {
 public:
  explicit ReleaseServer(const TlsFiles& tls);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url(const std::string& path) const;
  void set(const std::string& path, Route route);
  int hits(const std::string& path) const;

 private:
  void answer(const httplib::Request& req, httplib::Response& res);

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> closing_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
};

// A TCP listener on 127.0.0.1 that lets clients connect and never says a
// word: a TLS handshake with it never ends.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace nomlark::testing
