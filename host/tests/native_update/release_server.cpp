#include "release_server.h"

#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/atomic_file.h"
#include "test_paths.h"

namespace nomlark::testing {
namespace {

// NOMLARK_TEST_TOOLS_DIR is <repo>/host/tests/tools.
std::filesystem::path service_script() {
  return std::filesystem::path(NOMLARK_TEST_TOOLS_DIR).parent_path().parent_path().parent_path() / "tests" /
         "tools" / "release-service.mjs";
}

const char* stream_name(Stream stream) {
  switch (stream) {
    case Stream::None: break;
    case Stream::Stall: return "stall";
    case Stream::Trickle: return "trickle";
    case Stream::Endless: return "endless";
  }
  return nullptr;
}

// How many lines of the file at `path` are exactly `line`.
int count_lines(const std::filesystem::path& path, const std::string& line) {
  std::istringstream lines(read_file(path));
  int count = 0;
  for (std::string each; std::getline(lines, each);) count += each == line ? 1 : 0;
  return count;
}

}  // namespace

ReleaseServer::ReleaseServer(const TlsFiles& tls) {
  service_ = std::make_unique<ChildService>(std::vector<std::string>{
      "node", tool_path(service_script()), "--dir", tool_path(dir_.path()), "--cert", tool_path(tls.cert), "--key",
      tool_path(tls.key)});
  const auto ports = Json::parse(service_->first_line());
  port_ = ports.at("port");
  silent_port_ = ports.at("silent");
}

// By name: Wine's WinHTTP matches a server's certificate only against DNS
// names, so an address in the URL fails the handshake there.
std::string ReleaseServer::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

std::string ReleaseServer::silent_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(silent_port_) + path;
}

void ReleaseServer::set(const std::string& path, const Route& route) {
  Json entry = {{"status", route.status}, {"chunked", route.chunked}, {"held", route.held}};
  if (!route.location.empty()) entry["location"] = route.location;
  if (const char* stream = stream_name(route.stream)) entry["stream"] = stream;
  if (!route.body.empty()) {
    // A fresh file each time: a request being answered keeps reading the body it started with.
    const std::string name = "body-" + std::to_string(++bodies_);
    write_file(dir_ / name, route.body);
    entry["body"] = name;
  }
  routes_[path] = std::move(entry);
  write_routes();
}

int ReleaseServer::hits(const std::string& path) const { return count_lines(dir_ / "hits.log", path); }

bool ReleaseServer::wait_held(const std::string& path, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (count_lines(dir_ / "held.log", path) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ReleaseServer::release(const std::string& path) {
  const auto route = routes_.find(path);
  if (route == routes_.end()) return;
  route->second["held"] = false;
  write_routes();
}

void ReleaseServer::write_routes() const {
  // The service reads the table afresh for every request: it must never see half of one.
  const auto written = write_then_rename(dir_ / "routes.json.tmp", dir_ / "routes.json", Json(routes_).dump());
  if (!written) throw std::runtime_error("cannot write the release routes: " + written.error());
}

}  // namespace nomlark::testing
