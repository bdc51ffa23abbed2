// ota_check: asks the OTA service for a newer web build and keeps a verified
// manifest as the offer.
#include <sodium.h>

#include <chrono>

#include "core/log.h"
#include "core/process_id.h"
#include "ota/http.h"
#include "ota/ota.h"

namespace nomlark::ota {
namespace {

// 32 lowercase hexadecimal digits from the time, the process and the folder.
std::string new_installation_id(const std::filesystem::path& dir) {
  const std::string seed = std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
                           std::to_string(process_id()) + dir.string();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, digest, 16);
  return hex;
}

struct Identity {
  std::string installation_id;
  std::optional<std::string> current_id;
};

Result<std::string> obey_rollback(Ota& ota) {
  return ota.state.with([&](Saved& saved) -> std::string {
    saved.pending.reset();
    if (!saved.current) {
      (void)save_state(ota.dir, saved);
      return "no-update";
    }
    log::ota()->info("[ota] server rollback directive");
    saved.current.reset();
    saved.boot_attempts = 0;
    (void)save_state(ota.dir, saved);
    return "rollback";
  });
}

}  // namespace

Result<std::string> check_for_update(Ota& ota) {
  auto identity = ota.state.with([&](Saved& saved) {
    // Empty before the first check; anything else not of the generated form
    // did not come from this host and is not sent.
    if (!is_installation_id(saved.installation_id)) {
      saved.installation_id = new_installation_id(ota.dir);
      (void)save_state(ota.dir, saved);
    }
    return Identity{saved.installation_id,
                    saved.current ? std::optional<std::string>(saved.current->id) : std::nullopt};
  });
  if (!identity) return identity.err();

  HttpGet request{ota.service.base_url + "/godot-manifest",
                  {"x-ota-app-slug: nomlark", "x-ota-platform: desktop",
                   "x-ota-runtime-version: " + ota.runtime_version, "x-ota-channel: production",
                   "x-ota-installation-id: " + identity->installation_id},
                  ota.limits.check_timeout, ota.limits.manifest_cap, ota.service.ca_file};
  if (identity->current_id) request.headers.push_back("x-ota-current-id: " + *identity->current_id);
  auto response = http_get(request);
  if (!response) return Err{"manifest request: " + response.error()};
  const std::string status = response->header("x-ota-status").value_or("");
  const std::optional<std::string> signature_header = response->header("x-ota-signature");
  if (response->body_error) return Err{"manifest body: " + *response->body_error};

  if (status == "no-update") return std::string("no-update");
  if (status == "rollback") return obey_rollback(ota);
  if (status != "update") return Err{"unexpected x-ota-status " + status};

  if (!signature_header) return Err{"server sent no signature"};
  const auto sig = signature_item(*signature_header);
  if (!sig) return Err{"malformed x-ota-signature header"};
  auto signature = decode_base64_strict(*sig);
  if (!signature) return Err{"signature base64: " + signature.error()};
  const std::string& body = response->body;
  if (auto verified = verify_manifest_signature(ota.service.public_key_pem, *signature, body); !verified)
    return verified.err();

  auto manifest = parse_manifest(body);
  if (!manifest) return Err{"manifest JSON: " + manifest.error()};
  if (manifest->runtime_version != ota.runtime_version)
    return Err{"manifest runtime " + manifest->runtime_version + " \u2260 " + ota.runtime_version};

  if (identity->current_id && *identity->current_id == manifest->id) return std::string("no-update");
  if (predates(manifest->created_at, ota.built_at)) {
    log::ota()->info("[ota] offered update predates this build; staying on embedded");
    return std::string("no-update");
  }
  auto offered = ota.offered.with([&](std::optional<Manifest>& slot) { slot = std::move(*manifest); });
  if (!offered) return offered.err();
  return std::string("update");
}

Result<std::string> ota_check(Ota& ota) {
  auto status = check_for_update(ota);
  if (!status) log::ota()->warn("[ota] check failed: {}", status.error());
  return status;
}

}  // namespace nomlark::ota
