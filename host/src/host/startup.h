#pragma once
// The whole life of the host process: port choice, the handlers, the event loop.

#include "core/build_config.h"
#include "core/embedded_build.h"
#include "platform/shell.h"

namespace nomlark::host {

// Runs until the event loop ends, then ends the process with the loop's
// status; a failed start ends it with status 1.
[[noreturn]] void run_host(const BuildConfig& config, platform::WindowShell& shell, platform::OsServices& os,
                           const EmbeddedBuild& embedded);

// Ends the process at once with `status`, after flushing the log. Worker
// threads are not joined: one may be in the middle of a transfer that takes
// minutes. Everything they write appears by rename, so nothing is left
// half-written under a name that is read later.
[[noreturn]] void end_process(int status);

}  // namespace nomlark::host
