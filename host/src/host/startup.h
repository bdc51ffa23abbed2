#pragma once
// The whole life of the host process: port choice, the handlers, the event loop.

#include "core/build_config.h"
#include "core/embedded_build.h"
#include "platform/shell.h"

namespace nomlark::host {

// Returns the process exit status.
int run_host(const BuildConfig& config, platform::WindowShell& shell, platform::OsServices& os,
             const EmbeddedBuild& embedded);

}  // namespace nomlark::host
