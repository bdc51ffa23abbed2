#pragma once
// Over-the-air updates of the web build: the state store and boot guard, the
// signed manifest check, staging and apply.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.h"
#include "core/embedded_build.h"
#include "core/guarded.h"
#include "core/json_read.h"
#include "core/result.h"
#include "core/served_build.h"
#include "ota/staging.h"
#include "platform/shell.h"

namespace nomlark::ota {

// state.json
struct Saved {
  std::string installation_id;
  std::optional<Update> current;
  std::optional<Update> pending;
  uint32_t boot_attempts = 0;
  bool operator==(const Saved&) const = default;
};

struct ManifestAsset {
  std::string hash;
  std::string key;
  std::string url;
  bool operator==(const ManifestAsset&) const = default;
};

struct Manifest {
  std::string id;
  std::string created_at;
  std::string runtime_version;
  std::vector<ManifestAsset> assets;
  std::optional<uint64_t> ota_number;
  bool operator==(const Manifest&) const = default;
};

// Where and how the OTA service is reached; fixed at build time.
struct Service {
  std::string base_url;        // ".../ota"
  std::string public_key_pem;  // RSA-2048 SubjectPublicKeyInfo
  std::string ca_file;         // extra trusted CA bundle; empty = system trust
};

// Time and size bounds of the transfers. Fixed for the shipped host; tests
// shrink them to exercise timeouts and caps quickly.
struct Limits {
  std::chrono::milliseconds check_timeout{8'000};
  std::chrono::milliseconds download_timeout{180'000};
  std::size_t manifest_cap = 4'194'304;   // 4 MiB
  std::size_t asset_cap = 100'663'296;    // 96 MiB
  // Files fetched at once, each worker on a keep-alive connection of its own.
  std::size_t download_connections = 6;
};

// The managed OTA state, created once by init_ota.
struct Ota {
  std::filesystem::path dir;
  std::string runtime_version;
  std::string built_at;
  std::shared_ptr<ServedBuildSlot> served_build = std::make_shared<ServedBuildSlot>();
  Guarded<Saved> state;
  Guarded<std::optional<Manifest>> offered;
  StagingClaims staging;
  const EmbeddedBuild* embedded = nullptr;
  Service service;
  Limits limits;

  std::filesystem::path blob_dir() const { return dir / "blobs"; }
};

// Chooses the build to serve before any window opens. Never fails.
std::unique_ptr<Ota> init_ota(platform::OsServices& os, const BuildConfig& config,
                              const EmbeddedBuild& embedded);

// Commands. ota_check and ota_download log their failures.
Json ota_running(Ota& ota);
Result<std::string> ota_check(Ota& ota);     // "update", "no-update" or "rollback"
Result<std::string> ota_download(Ota& ota);  // "ready"
void ota_apply(Ota& ota);
void ota_boot_ok(Ota& ota);

// The command bodies without the failure log line.
Result<std::string> check_for_update(Ota& ota);
Result<std::string> download_update(Ota& ota);
void apply_update(Ota& ota);

// builtAt of an ota-build.json text, or empty when it is not a valid stamp.
std::string stamp_built_at(std::string_view stamp);

// Shared rules.
std::string first19(const std::string& s);
bool predates(const std::string& a, const std::string& b);
Status save_state(const std::filesystem::path& dir, const Saved& saved);
void collect_blobs(Ota& ota);

// state.json: read leniently (member order free, unknown members ignored),
// written compactly in the fixed member order.
Result<Saved> parse_saved(std::string_view text);
std::string saved_json(const Saved& saved);

// The manifest body; the error is the JSON reader's.
Result<Manifest> parse_manifest(std::string_view text);

// The value of the first "sig=" item of an x-ota-signature header, with its
// surrounding double quotes removed; nothing when no item is a sig item.
std::optional<std::string> signature_item(std::string_view header);

// Standard base64 with the "=" fill required and no stray bits in the last
// character; anything else is refused.
Result<std::string> decode_base64_strict(std::string_view text);

// RSASSA-PKCS1-v1_5 with SHA-256 over `body`. Fails with "public key: ..." when
// the PEM is unusable and "manifest signature verification failed" otherwise.
Status verify_manifest_signature(const std::string& public_key_pem, std::string_view signature,
                                 std::string_view body);

// Not empty, no leading "/", no backslash, and no empty, "." or ".." part.
bool is_valid_file_key(std::string_view key);

// Values that go into request headers. An installation id is what the host
// generates, 32 lowercase hexadecimal digits; an update id is plain text of
// visible ASCII characters, never a line break or another control character.
bool is_installation_id(std::string_view id);
bool is_header_safe_id(std::string_view id);

}  // namespace nomlark::ota
