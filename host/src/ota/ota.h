#pragma once
// Over-the-air updates of the web build: the state store and boot guard, the
// signed manifest check, staging and apply.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_config.h"
#include "core/embedded_build.h"
#include "core/guarded.h"
#include "core/json_read.h"
#include "core/result.h"
#include "core/served_build.h"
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
};

struct Manifest {
  std::string id;
  std::string created_at;
  std::string runtime_version;
  std::vector<ManifestAsset> assets;
  std::optional<uint64_t> ota_number;
};

// Where and how the OTA service is reached; fixed at build time.
struct Service {
  std::string base_url;        // ".../ota"
  std::string public_key_pem;  // RSA-2048 SubjectPublicKeyInfo
  std::string ca_file;         // extra trusted CA bundle; empty = system trust
};

// The managed OTA state, created once by init_ota.
struct Ota {
  std::filesystem::path dir;
  std::string runtime_version;
  std::string built_at;
  std::shared_ptr<ServedBuildSlot> served_build = std::make_shared<ServedBuildSlot>();
  Guarded<Saved> state;
  Guarded<std::optional<Manifest>> offered;
  const EmbeddedBuild* embedded = nullptr;
  Service service;

  std::filesystem::path blob_dir() const { return dir / "blobs"; }
};

// Chooses the build to serve before any window opens. Never fails.
std::unique_ptr<Ota> init_ota(platform::OsServices& os, const BuildConfig& config,
                              const EmbeddedBuild& embedded);

// Commands.
Json ota_running(Ota& ota);
Result<std::string> ota_check(Ota& ota);     // "update", "no-update" or "rollback"
Result<std::string> ota_download(Ota& ota);  // "ready"
void ota_apply(Ota& ota);
void ota_boot_ok(Ota& ota);

// Shared rules.
std::string first19(const std::string& s);
bool predates(const std::string& a, const std::string& b);
Status save_state(const std::filesystem::path& dir, const Saved& saved);
void collect_blobs(Ota& ota);

}  // namespace nomlark::ota
