// The state store, the start-up choice of the served build and the boot guard.
#include <limits>
#include <set>
#include <system_error>

#include "app_server/app_server.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/file_io.h"
#include "core/log.h"
#include "ota/ota.h"

namespace nomlark::ota {
namespace {

std::filesystem::path ota_dir(platform::OsServices& os, const BuildConfig& config) {
  if (auto data = app_data_dir(os, config)) return *data / "ota";
  return os.temp_dir() / "nomlark-ota";
}

// builtAt of the embedded build's ota-build.json, or empty.
std::string embedded_built_at(const EmbeddedBuild& embedded) {
  auto stamp = lookup_embedded(embedded, "/ota-build.json");
  return stamp ? stamp_built_at(stamp->bytes) : std::string();
}

Saved load_saved(const std::optional<std::string>& text) {
  if (!text) return {};
  auto saved = parse_saved(*text);
  return saved ? std::move(*saved) : Saved{};
}

// Decides what the current update becomes at this start; the answer is the
// build to serve.
std::optional<Update> guard_start(Saved& saved, const std::string& runtime_version,
                                  const std::string& built_at) {
  auto& log = *log::ota();
  if (saved.pending) {
    log.info("[ota] activating pending update {}", saved.pending->id);
    saved.current = std::move(saved.pending);
    saved.pending.reset();
    saved.boot_attempts = 0;
  }
  if (saved.current) {
    const Update& current = *saved.current;
    if (current.runtime_version != runtime_version) {
      log.info("[ota] runtime version changed; dropping {}", current.id);
      saved.current.reset();
    } else if (predates(current.created_at, built_at)) {
      log.info("[ota] {} predates this build; dropping it", current.id);
      saved.current.reset();
    } else {
      // Saturating: a count read from disk at the maximum must not wrap to 0.
      if (saved.boot_attempts < std::numeric_limits<uint32_t>::max()) ++saved.boot_attempts;
      if (saved.boot_attempts >= 3) {
        log.warn("[ota] boot loop guard tripped; back to the embedded build");
        saved.current.reset();
      }
    }
  }
  if (!saved.current) saved.boot_attempts = 0;
  return saved.current;
}

}  // namespace

std::string stamp_built_at(std::string_view stamp) {
  auto json = parse_json(stamp);
  if (!json || !json->is_object()) return {};
  auto it = json->find("builtAt");
  if (it == json->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string first19(const std::string& s) {
  // Byte 19 must not be a UTF-8 continuation byte, or the cut would split a character.
  if (s.size() >= 20 && (static_cast<unsigned char>(s[19]) & 0xC0) != 0x80) return s.substr(0, 19);
  return s;
}

bool predates(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return first19(a) < first19(b);
}

Status save_state(const std::filesystem::path& dir, const Saved& saved) {
  return write_then_rename(dir / "state.tmp", dir / "state.json", saved_json(saved));
}

void collect_blobs(Ota& ota) {
  // A download that ends between reading the state and the sweep may have
  // named blobs in the state that this reading misses: then read again.
  for (;;) {
    const uint64_t generation = ota.staging.generation();
    auto referenced = ota.state.with([](Saved& saved) {
      std::set<std::string> hashes;
      for (const auto* update : {&saved.current, &saved.pending}) {
        if (!*update) continue;
        for (const auto& [key, ref] : (*update)->files) hashes.insert(ref.hash);
      }
      return hashes;
    });
    if (!referenced || ota.staging.sweep(ota.blob_dir(), *referenced, generation)) return;
  }
}

std::unique_ptr<Ota> init_ota(platform::OsServices& os, const BuildConfig& config,
                              const EmbeddedBuild& embedded) {
  auto ota = std::make_unique<Ota>();
  ota->dir = ota_dir(os, config);
  ota->embedded = &embedded;
  ota->service = Service{config.ota_base_url, config.ota_public_key_pem, config.ota_ca_file};
  std::error_code ignored;
  std::filesystem::create_directories(ota->blob_dir(), ignored);
  ota->runtime_version = config.runtime_version();
  ota->built_at = embedded_built_at(embedded);

  const auto text = read_file(ota->dir / "state.json");
  (void)ota->state.with([&](Saved& state) {
    state = load_saved(text);
    ota->served_build->store(guard_start(state, ota->runtime_version, ota->built_at));
    // Written only when it changed: a write waits for the disk, and this
    // runs before the main window is made.
    if (!text || *text != saved_json(state)) (void)save_state(ota->dir, state);
  });
  collect_blobs(*ota);
  return ota;
}

Json ota_running(Ota& ota) {
  return ota.served_build->read([](const std::optional<Update>& build) -> Json {
    if (!build) return nullptr;
    return Json{{"id", build->id}, {"number", build->number ? Json(*build->number) : Json(nullptr)}};
  });
}

void ota_boot_ok(Ota& ota) {
  (void)ota.state.with([&](Saved& saved) {
    if (saved.boot_attempts == 0) return;
    saved.boot_attempts = 0;
    (void)save_state(ota.dir, saved);
  });
}

}  // namespace nomlark::ota
