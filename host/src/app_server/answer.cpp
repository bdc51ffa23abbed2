// Which bytes answer a request: the served OTA build, then the embedded build,
// then its index page. No server code here, so every platform shares it.
#include "app_server/app_server.h"

#include <array>

#include "core/content_hash.h"
#include "core/file_io.h"

namespace nomlark {
namespace {

// The OTA step: the first candidate that the served build names, from the
// embedded build or the blob store. Nothing when the slot is empty or the file
// cannot be had.
std::optional<Asset> lookup_served(const ServeContext& context, const std::string& decoded) {
  return context.served_build->read([&](const std::optional<Update>& build) -> std::optional<Asset> {
    if (!build) return std::nullopt;
    for (const auto& candidate : candidate_paths(decoded)) {
      auto it = build->files.find(candidate);
      if (it == build->files.end()) continue;
      std::optional<std::string> bytes;
      if (it->second.embedded) {
        if (auto embedded = lookup_embedded(*context.embedded, "/" + candidate)) bytes = std::move(embedded->bytes);
      } else if (is_content_hash(it->second.hash)) {
        // A hash read from disk names a file only when it is a real content hash.
        bytes = read_file(context.blob_dir / it->second.hash);
      }
      if (!bytes) return std::nullopt;
      std::string mime = detect_mime(*bytes, candidate);
      return Asset{std::move(*bytes), std::move(mime), std::nullopt};
    }
    return std::nullopt;
  });
}

// The decoded key of an embedded-build path: one trailing "/" dropped, no
// leading "/", empty -> index.html.
std::string embedded_key(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string q = percent_decode(path);
  if (q.empty()) q = "index.html";
  else if (q.front() == '/') q.erase(0, 1);
  return q;
}

std::array<std::string, 4> embedded_candidates(const std::string& q) {
  return {q, q + ".html", q + "/index.html", std::string("index.html")};
}

}  // namespace

std::optional<Asset> lookup_embedded(const EmbeddedBuild& build, std::string_view path) {
  const std::string q = embedded_key(path);
  for (const auto& key : embedded_candidates(q)) {
    if (auto bytes = build.get(key)) {
      std::string mime = detect_mime(*bytes, q);
      return Asset{std::move(*bytes), std::move(mime), std::nullopt};
    }
  }
  return std::nullopt;
}

std::optional<std::string> lookup_embedded_hash(const EmbeddedBuild& build, std::string_view path) {
  for (const auto& key : embedded_candidates(embedded_key(path)))
    if (auto hash = build.hash(key)) return std::string(*hash);
  return std::nullopt;
}

Answer answer_request(const ServeContext& context, std::string_view target) {
  const std::string decoded = request_path(target);
  std::optional<Asset> asset = lookup_served(context, decoded);
  if (!asset) asset = lookup_embedded(*context.embedded, decoded);
  if (!asset) asset = lookup_embedded(*context.embedded, "/index.html");
  if (!asset) return {404, {{"Content-Type", "text/plain; charset=UTF-8"}}, "not found"};

  Answer answer{200, {{"Content-Type", std::move(asset->mime)}, {"Cache-Control", "no-cache"}}, std::move(asset->bytes)};
  if (asset->csp) answer.headers.emplace_back("Content-Security-Policy", *asset->csp);
  return answer;
}

}  // namespace nomlark
