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
  explicit NativeUpdate(UpdaterConfig config) : config(std::move(config)) {}

  const UpdaterConfig config;
  Guarded<std::optional<Release>> pending;
  Guarded<std::optional<Bytes>> downloaded;
};

std::shared_ptr<NativeUpdate> make_native_update(UpdaterConfig config);

// Commands. `emit_progress` sends a "native-update-progress" payload to every window.
Result<std::optional<uint64_t>> native_update_check(NativeUpdate& state);
Status native_update_download(NativeUpdate& state, const std::function<void(const Json&)>& emit_progress);
Status native_update_install(NativeUpdate& state, platform::OsServices& os, platform::WindowShell& shell);

}  // namespace nomlark::native_update
