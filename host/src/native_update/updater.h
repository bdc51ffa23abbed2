#pragma once
// The application updater: reads the release feed, downloads and verifies a
// release, and puts it in place.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "core/result.h"
#include "native_update/feed.h"
#include "native_update/install.h"
#include "native_update/fetch.h"
#include "native_update/minisign.h"
#include "native_update/version.h"
#include "platform/shell.h"

namespace nomlark::native_update {

// Time and size bounds of the transfers. Fixed for the shipped host; tests
// shrink them to reach every bound quickly.
struct Limits {
  std::chrono::seconds connect_timeout{15};
  std::size_t low_speed_floor = 1024;  // bytes per second, over the window
  std::chrono::seconds low_speed_window{30};
  std::size_t feed_cap = 1 << 20;         // 1 MiB
  std::size_t installer_cap = 512 << 20;  // 512 MiB
};

struct UpdaterConfig {
  std::string feed_url;
  std::string pubkey;          // Base64 of the two-line minisign public key text
  std::string ca_file;         // extra trusted CA bundle; empty = system trust
  std::string target;          // feed platform key, e.g. "linux-x86_64"
  std::string current_version; // "1.0.2+4"
  Limits limits;
};

class Updater {
 public:
  static Result<Updater> build(const UpdaterConfig& config);

  // A release newer than the current version, or nothing.
  Result<std::optional<Release>> check() const;
  // The release's bytes, verified against its signature with the configured key.
  Result<Bytes> download(const Release& release, const OnChunk& on_chunk) const;
  // Linux: replaces the running executable. Windows: starts the installer.
  Result<Installed> install(std::span<const unsigned char> bytes, platform::OsServices& os) const;

 private:
  Updater(UpdaterConfig config, minisign::PublicKey key, Version current)
      : config_(std::move(config)), key_(key), current_(std::move(current)) {}

  UpdaterConfig config_;
  minisign::PublicKey key_;
  Version current_;
};

}  // namespace nomlark::native_update
