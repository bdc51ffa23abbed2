// ota_download: staging the offered manifest into the blob store.
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "app_server/app_server.h"
#include "core/atomic_file.h"
#include "core/content_hash.h"
#include "core/log.h"
#include "ota/fetch_pool.h"
#include "ota/http.h"
#include "ota/ota.h"

namespace nomlark::ota {
namespace {

// The body of one asset, hashed as it streams into a temporary file that
// becomes its blob once the hash matches. The checks keep the order of a
// body read whole: the transfer, then the hash, then the disk, so a write
// failure midway still lets the rest of the body through the hash.
Status fetch_blob(HttpClient& client, const Ota& ota, const ManifestAsset& asset, const std::filesystem::path& blob,
                  std::stop_token stop) {
  const auto temp = blob.parent_path() / temporary_blob_name(asset.hash);
  ContentHasher hasher;
  std::optional<StreamedFile> file;
  std::optional<std::string> write_error;
  const auto store = [&](std::string_view chunk) {
    if (write_error) return;
    if (!file) {
      auto created = StreamedFile::create(temp);
      if (!created) {
        write_error = created.error();
        return;
      }
      file.emplace(std::move(*created));
    }
    if (auto written = file->write(chunk); !written) {
      write_error = written.error();
      file.reset();  // removes the temporary file
    }
  };
  const auto sink = [&](std::string_view chunk, std::optional<std::uint64_t>) {
    hasher.update(chunk);
    store(chunk);
    return true;
  };

  auto response = client.get(asset.url, {}, ota.limits.asset_cap, sink, std::move(stop));
  if (!response) return Err{asset.key + ": " + response.error()};
  if (response->body_error) return Err{asset.key + ": " + *response->body_error};
  if (hasher.finish() != asset.hash) return Err{asset.key + ": hash mismatch"};
  if (!file) store({});  // an empty body still makes a file
  if (write_error) return Err{asset.key + ": " + *write_error};
  if (auto committed = file->commit(blob); !committed) return Err{asset.key + ": " + committed.error()};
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

  std::map<std::string, FileRef> files;
  std::size_t downloaded = 0;
  // Given back when this function returns, after the pending update names the
  // blobs, and after the pool below has ended every transfer.
  StagingClaims::Claim claim(ota.staging);
  FetchPool pool(ota.limits.download_connections, ota.limits.download_timeout, ota.service.ca_file);
  // Hashes this run fetches: a later asset with one of them reuses that blob,
  // as it would find it stored once the fetch is done.
  std::set<std::string> fetching;
  std::optional<FetchPool::Failed> refused;
  // Decided in manifest order while the fetches run; a failing fetch stops
  // the walk at the next asset.
  for (std::size_t place = 0; place < manifest.assets.size(); ++place) {
    const auto& asset = manifest.assets[place];
    // Only a checked hash ever names a file in the blob store.
    if (!is_valid_file_key(asset.key) || !is_content_hash(asset.hash)) {
      refused = FetchPool::Failed{place, "bad asset entry " + asset.key};
      pool.give_up_after(place);
      break;
    }
    // Claimed before looking: a blob found here stays until the pending update names it.
    claim.add(asset.hash);
    const auto blob = ota.blob_dir() / asset.hash;
    std::error_code ec;
    if (!fetching.count(asset.hash) && !std::filesystem::is_regular_file(blob, ec)) {
      if (lookup_embedded_hash(*ota.embedded, "/" + asset.key) == asset.hash) {
        files.insert_or_assign(asset.key, FileRef{asset.hash, true});
        continue;
      }
      const bool queued = pool.add(place, [&ota, &asset, blob](HttpClient& client, std::stop_token stop) {
        return fetch_blob(client, ota, asset, blob, std::move(stop));
      });
      if (!queued) break;
      fetching.insert(asset.hash);
      ++downloaded;
    }
    files.insert_or_assign(asset.key, FileRef{asset.hash, false});
  }
  // The earliest failure in manifest order, whichever came first in time.
  if (auto failed = pool.wait(); failed && (!refused || failed->place < refused->place)) return Err{failed->error};
  if (refused) return Err{refused->error};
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
