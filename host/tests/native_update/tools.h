#pragma once
// Real keys, signatures, certificates and an HTTPS release server for the
// native-update tests.

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nomlark::testing {

struct Output {
  int status = -1;
  std::string out;
};

// Runs a program (no shell) and collects its standard output.
Output run(const std::vector<std::string>& argv);

std::string base64(const std::string& bytes);

// A minisign key pair made by the minisign tool, without a password.
struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  static MinisignKey generate(const std::filesystem::path& dir, const std::string& name);
  std::string public_text() const;
  // What the host is configured with: Base64 of the public-key text.
  std::string pubkey_b64() const { return base64(public_text()); }
  // The signature file text for `file`; `legacy` signs the file itself rather than its hash.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const;
};

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
  static TlsFiles generate(const std::filesystem::path& dir);
};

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
