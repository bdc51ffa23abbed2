#include "ota/ota.h"

// Placeholder bodies until the OTA updater lands: the embedded build is served.
namespace nomlark::ota {

std::unique_ptr<Ota> init_ota(platform::OsServices& os, const BuildConfig& config,
                              const EmbeddedBuild& embedded) {
  auto ota = std::make_unique<Ota>();
  ota->dir = os.temp_dir() / "nomlark-ota";
  ota->runtime_version = config.runtime_version();
  ota->embedded = &embedded;
  return ota;
}

Json ota_running(Ota&) { return nullptr; }
Result<std::string> ota_check(Ota&) { return Err{"not available"}; }
Result<std::string> ota_download(Ota&) { return Err{"nothing offered"}; }
void ota_apply(Ota&) {}
void ota_boot_ok(Ota&) {}

}  // namespace nomlark::ota
