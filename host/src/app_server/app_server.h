#pragma once
// The loopback HTTP server that answers every request from the served OTA
// build or the embedded build.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_server/body_cache.h"
#include "app_server/listen_socket.h"
#include "core/embedded_build.h"
#include "core/result.h"
#include "core/served_build.h"

namespace nomlark {

struct Asset {
  std::string bytes;
  std::string mime;
  std::optional<std::string> csp;  // this host configures none
};

// "%7e" -> "~", "%zz" stays; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view path);

// The request target cut at the first "?" or "#", then percent-decoded.
std::string request_path(std::string_view target);

// OTA candidates for a decoded path: p, p.html, p/index.html, index.html.
std::vector<std::string> candidate_paths(std::string_view decoded_path);

// The embedded build's lookup rules for a decoded path (never decoded again,
// so "%252E" in a request stays "%2E"): one trailing "/" dropped,
// empty -> index.html, then q, q.html, q/index.html, index.html.
std::optional<Asset> lookup_embedded(const EmbeddedBuild& build, std::string_view path);

// The content hash of the file lookup_embedded would answer, read from the
// build's index rather than computed.
std::optional<std::string> lookup_embedded_hash(const EmbeddedBuild& build, std::string_view path);

// MIME type from content signatures (not for .svg), then the extension table.
std::string detect_mime(std::string_view bytes, std::string_view path);

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  Body body;  // never null; may be shared with the cache of decoded files
};

// Decoded embedded files kept between requests: more than a whole web build,
// so that a page load decompresses each file once.
inline constexpr std::size_t kDecodedCacheBytes = std::size_t{32} << 20;

// Everything one request needs; shared by the server threads.
struct ServeContext {
  std::filesystem::path blob_dir;
  std::shared_ptr<const ServedBuildSlot> served_build;
  const EmbeddedBuild* embedded = nullptr;
  // Only embedded files, which never change, are kept: blobs are read afresh,
  // so a blob removed from disk is never served.
  std::shared_ptr<BodyCache> decoded = std::make_shared<BodyCache>(kDecodedCacheBytes);
};

// The answer to one request target, whatever the method.
Answer answer_request(const ServeContext& context, std::string_view target);

class AppServer {
 public:
  virtual ~AppServer() = default;
};

// Binds localhost:<port> and serves until the process ends. The error text is
// the resolver's or the bind's.
Result<std::unique_ptr<AppServer>> start_app_server(ServeContext context, uint16_t port);

// Serves on a socket that already listens (listen_on_localhost): connections
// that came before wait in its queue. The server closes the socket.
Result<std::unique_ptr<AppServer>> serve_on(ServeContext context, NativeSocket listening);

}  // namespace nomlark
