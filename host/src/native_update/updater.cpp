#include "native_update/updater.h"

#include "native_update/install.h"

namespace nomlark::native_update {
namespace {

TransferLimits transfer_limits(const Limits& limits, std::size_t max_bytes) {
  return {limits.connect_timeout, limits.low_speed_floor, limits.low_speed_window, max_bytes};
}

}  // namespace

Result<Updater> Updater::build(const UpdaterConfig& config) {
  const auto key_text = minisign::decode_base64(config.pubkey);
  if (!key_text) return Err{"invalid public key: " + key_text.error()};
  auto key = minisign::parse_public_key(*key_text);
  if (!key) return key.err();
  auto current = parse_version(config.current_version);
  if (!current) return Err{"invalid current version: " + current.error()};
  return Updater(config, *key, std::move(*current));
}

Result<std::optional<Release>> Updater::check() const {
  const auto body =
      https_get(config_.feed_url, config_.ca_file, transfer_limits(config_.limits, config_.limits.feed_cap));
  if (!body) return Err{"feed request: " + body.error()};
  return read_feed(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), config_.target,
                   current_);
}

Result<Bytes> Updater::download(const Release& release, const OnChunk& on_chunk) const {
  auto bytes =
      https_get(release.url, config_.ca_file, transfer_limits(config_.limits, config_.limits.installer_cap), on_chunk);
  if (!bytes) return Err{"download request: " + bytes.error()};
  if (auto verified = minisign::verify(key_, release.signature, *bytes); !verified) return verified.err();
  return bytes;
}

Result<Installed> Updater::install(std::span<const unsigned char> bytes, platform::OsServices& os) const {
  return install_release(os, bytes);
}

}  // namespace nomlark::native_update
