// Which bytes answer a request: the served OTA build, then the embedded build,
// then its index page. No server code here, so every platform shares it.
#include "app_server/app_server.h"

#include <array>
#include <functional>

#include "core/content_hash.h"
#include "core/file_io.h"

namespace nomlark {
namespace {

// The embedded file that answers `path`, and the name its MIME type follows:
// the requested one, not the key that matched.
struct EmbeddedMatch {
  std::string key;
  std::string q;
};

// The key of an embedded-build path, already percent-decoded (a request path
// is decoded once, for both builds): one trailing "/" dropped, no leading "/",
// empty -> index.html.
std::string embedded_key(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string q(path);
  if (q.empty()) q = "index.html";
  else if (q.front() == '/') q.erase(0, 1);
  return q;
}

std::array<std::string, 4> embedded_candidates(const std::string& q) {
  return {q, q + ".html", q + "/index.html", std::string("index.html")};
}

std::optional<EmbeddedMatch> match_embedded(const EmbeddedBuild& build, std::string_view path) {
  std::string q = embedded_key(path);
  for (auto& key : embedded_candidates(q)) {
    if (build.contains(key)) return EmbeddedMatch{std::move(key), std::move(q)};
  }
  return std::nullopt;
}

struct Found {
  Body body;
  std::string mime;
};

// The steps of every embedded lookup: the key that answers `path`, its bytes
// as `fetch` gives them, and the MIME type of the requested name.
std::optional<Found> embedded_file(const EmbeddedBuild& build, std::string_view path,
                                   const std::function<Body(const std::string& key)>& fetch) {
  auto match = match_embedded(build, path);
  if (!match) return std::nullopt;
  Body body = fetch(match->key);
  if (!body) return std::nullopt;
  std::string mime = detect_mime(*body, match->q);
  return Found{std::move(body), std::move(mime)};
}

// Through the cache of decoded files.
std::optional<Found> find_embedded(const ServeContext& context, std::string_view path) {
  return embedded_file(*context.embedded, path, [&](const std::string& key) {
    return context.decoded->get(key, [&] { return context.embedded->get(key); });
  });
}

// The OTA step: the first candidate that the served build names, from the
// embedded build or the blob store. Nothing when the slot is empty or the file
// cannot be had.
std::optional<Found> find_served(const ServeContext& context, const std::string& decoded) {
  return context.served_build->read([&](const std::optional<Update>& build) -> std::optional<Found> {
    if (!build) return std::nullopt;
    for (const auto& candidate : candidate_paths(decoded)) {
      auto it = build->files.find(candidate);
      if (it == build->files.end()) continue;
      Body body;
      if (it->second.embedded) {
        if (auto found = find_embedded(context, "/" + candidate)) body = std::move(found->body);
      } else if (is_content_hash(it->second.hash)) {
        // A hash read from disk names a file only when it is a real content hash.
        if (auto bytes = read_file(context.blob_dir / it->second.hash)) {
          body = std::make_shared<const std::string>(std::move(*bytes));
        }
      }
      if (!body) return std::nullopt;
      std::string mime = detect_mime(*body, candidate);
      return Found{std::move(body), std::move(mime)};
    }
    return std::nullopt;
  });
}

}  // namespace

std::optional<Asset> lookup_embedded(const EmbeddedBuild& build, std::string_view path) {
  auto found = embedded_file(build, path, [&](const std::string& key) -> Body {
    auto bytes = build.get(key);
    return bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
  });
  if (!found) return std::nullopt;
  return Asset{*found->body, std::move(found->mime), std::nullopt};
}

std::optional<std::string> lookup_embedded_hash(const EmbeddedBuild& build, std::string_view path) {
  for (const auto& key : embedded_candidates(embedded_key(path)))
    if (auto hash = build.hash(key)) return std::string(*hash);
  return std::nullopt;
}

Answer answer_request(const ServeContext& context, std::string_view target) {
  const std::string decoded = request_path(target);
  std::optional<Found> found = find_served(context, decoded);
  if (!found) found = find_embedded(context, decoded);
  if (!found) found = find_embedded(context, "/index.html");
  if (!found) {
    static const Body not_found = std::make_shared<const std::string>("not found");
    return {404, {{"Content-Type", "text/plain; charset=UTF-8"}}, not_found};
  }
  // This host configures no content security policy, so that header never goes out.
  return {200, {{"Content-Type", std::move(found->mime)}, {"Cache-Control", "no-cache"}}, std::move(found->body)};
}

}  // namespace nomlark
