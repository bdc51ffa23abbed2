// ota_download: staging the offered manifest into the blob store.
#include <map>
#include <system_error>

#include "app_server/app_server.h"
#include "core/atomic_file.h"
#include "core/content_hash.h"
#include "core/log.h"
#include "ota/http.h"
#include "ota/ota.h"

namespace nomlark::ota {
namespace {

// The bytes of one asset, checked against its hash and stored as a blob.
Status fetch_blob(HttpClient& client, const Ota& ota, const ManifestAsset& asset, const std::filesystem::path& blob) {
  auto response = client.get(asset.url, {}, ota.limits.asset_cap);
  if (!response) return Err{asset.key + ": " + response.error()};
  if (response->body_error) return Err{asset.key + ": " + *response->body_error};
  if (content_hash(response->body) != asset.hash) return Err{asset.key + ": hash mismatch"};
  const auto temp = blob.parent_path() / temporary_blob_name(asset.hash);
  if (auto stored = write_then_rename(temp, blob, response->body); !stored) return Err{asset.key + ": " + stored.error()};
  return {};
}

}  // namespace

Result<std::string> download_update(Ota& ota) {
  auto taken = ota.offered.with([](std::optional<Manifest>& slot) {
    std::optional<Manifest> manifest = std::move(slot);
    slot.reset();
    return manifest;
  });
  if (!taken) return taken.err();
  if (!*taken) return Err{"nothing offered"};
  const Manifest& manifest = **taken;

  HttpClient client(ota.limits.download_timeout, ota.service.ca_file);
  std::map<std::string, FileRef> files;
  std::size_t downloaded = 0;
  // Given back when this function returns, after the pending update names the blobs.
  StagingClaims::Claim claim(ota.staging);
  for (const auto& asset : manifest.assets) {
    // Only a checked hash ever names a file in the blob store.
    if (!is_valid_file_key(asset.key) || !is_content_hash(asset.hash)) return Err{"bad asset entry " + asset.key};
    // Claimed before looking: a blob found here stays until the pending update names it.
    claim.add(asset.hash);
    const auto blob = ota.blob_dir() / asset.hash;
    std::error_code ec;
    const bool stored = std::filesystem::is_regular_file(blob, ec);
    if (!stored) {
      auto embedded = lookup_embedded(*ota.embedded, "/" + asset.key);
      if (embedded && content_hash(embedded->bytes) == asset.hash) {
        files.insert_or_assign(asset.key, FileRef{asset.hash, true});
        continue;
      }
      if (auto fetched = fetch_blob(client, ota, asset, blob); !fetched) return fetched.err();
      ++downloaded;
    }
    files.insert_or_assign(asset.key, FileRef{asset.hash, false});
  }
  if (!files.count("index.html")) return Err{"update has no index.html"};
  log::ota()->info("[ota] staged {} ({} files, {} downloaded)", manifest.id, files.size(), downloaded);

  Update update{manifest.id, manifest.created_at, manifest.runtime_version, manifest.ota_number, std::move(files)};
  auto saved = ota.state.with([&](Saved& state) {
    state.pending = std::move(update);
    (void)save_state(ota.dir, state);
  });
  if (!saved) return saved.err();
  return std::string("ready");
}

Result<std::string> ota_download(Ota& ota) {
  auto status = download_update(ota);
  if (!status) log::ota()->warn("[ota] download failed: {}", status.error());
  return status;
}

}  // namespace nomlark::ota
