#pragma once
// Self-update of the host executable from a signed release feed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/guarded.h"
#include "core/json_read.h"
#include "core/result.h"
#include "native_update/updater.h"
#include "native_update/version.h"
#include "platform/shell.h"

namespace nomlark::native_update {

// The managed state: the release found by the last successful check and the
// verified bytes of the last successful download. Each has its own lock.
class NativeUpdate {
 public:
  explicit NativeUpdate(UpdaterConfig config, bool system_updates = false)
      : config(std::move(config)), system_updates(system_updates) {}

  const UpdaterConfig config;
  // Installed by the system's package manager: no release is ever offered.
  const bool system_updates;
  Guarded<std::optional<Release>> pending;
  Guarded<std::optional<Bytes>> downloaded;
};

std::shared_ptr<NativeUpdate> make_native_update(UpdaterConfig config, bool system_updates = false);

// Commands. `emit_progress` sends a "native-update-progress" payload to every window.
// Null, without asking the feed, when the package manager brings the updates.
Result<std::optional<uint64_t>> native_update_check(NativeUpdate& state);
Status native_update_download(NativeUpdate& state, const std::function<void(const Json&)>& emit_progress);
Status native_update_install(NativeUpdate& state, platform::OsServices& os, platform::WindowShell& shell);
// Where the host's updates come from: "system" (the package manager) or "app".
std::string native_update_source(const NativeUpdate& state);

}  // namespace nomlark::native_update
