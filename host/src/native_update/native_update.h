#pragma once
// Self-update of the host executable from a signed release feed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_read.h"
#include "core/result.h"
#include "platform/shell.h"

namespace nomlark::native_update {

struct UpdaterConfig {
  std::string feed_url;
  std::string pubkey;          // Base64 of the two-line minisign public key text
  std::string ca_file;         // extra trusted CA bundle; empty = system trust
  std::string target;          // feed platform key, e.g. "linux-x86_64"
  std::string current_version; // "1.0.2+4"
};

class NativeUpdate;

std::shared_ptr<NativeUpdate> make_native_update(UpdaterConfig config);

// Commands. `emit_progress` sends a "native-update-progress" payload to every window.
Result<std::optional<uint64_t>> native_update_check(NativeUpdate& state);
Status native_update_download(NativeUpdate& state, const std::function<void(const Json&)>& emit_progress);
Status native_update_install(NativeUpdate& state, platform::OsServices& os, platform::WindowShell& shell);

// The decimal number after the first "+" of a version, if any.
std::optional<uint64_t> build_number(const std::string& version);

}  // namespace nomlark::native_update
