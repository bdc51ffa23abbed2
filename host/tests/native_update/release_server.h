#pragma once
// An HTTPS release server on loopback for the native-update tests: the Node
// service tests/tools/release-service.mjs, driven through files in a folder
// of its own, so that the tests run alike on every platform.

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/json_read.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tools.h"

namespace nomlark::testing {

// Bodies sent piece by piece until the client gives up.
enum class Stream {
  None,     // the route's body
  Stall,    // 512 of an announced 1024 bytes, then nothing
  Trickle,  // 64 bytes every 100 ms (640 bytes per second), chunked
  Endless,  // 16 KiB pieces as fast as the client reads them, chunked
};

// What a route answers.
struct Route {
  int status = 200;
  std::string body;
  bool chunked = false;  // no Content-Length
  std::string location;  // a Location header, for redirects
  Stream stream = Stream::None;
  // Requests wait until `release` (at most 30 s); `wait_held` sees them arrive.
  bool held = false;
};

// An HTTPS server on 127.0.0.1, reached as localhost, with routes that tests
// can change at any time, and a listener beside it that accepts connections
// and never says a word (a TLS handshake with it never ends). Used from one
// thread.
class ReleaseServer {
 public:
  explicit ReleaseServer(const TlsFiles& tls);

  std::string url(const std::string& path) const;
  std::string silent_url(const std::string& path) const;
  // Takes effect for every request that arrives afterwards.
  void set(const std::string& path, const Route& route);
  int hits(const std::string& path) const;
  // Waits up to `limit` for a request for `path` to be held; answers whether one is.
  bool wait_held(const std::string& path, std::chrono::seconds limit) const;
  // Held requests for `path` get their answer: the route as it is, without the hold.
  void release(const std::string& path);

 private:
  void write_routes() const;

  TempDir dir_;
  std::unique_ptr<ChildService> service_;
  int port_ = 0;
  int silent_port_ = 0;
  std::map<std::string, Json> routes_;  // as the service reads them
  int bodies_ = 0;                      // body files written so far
};

}  // namespace nomlark::testing
