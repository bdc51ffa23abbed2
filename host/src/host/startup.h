#pragma once
// The whole life of the host process: port choice, the handlers, the event loop.

#include "core/build_config.h"
#include "core/embedded_build.h"
#include "platform/shell.h"
#include "platform/single_instance.h"

namespace nomlark::host {

// What a launch does with its claim on the user's session, before it
// touches the data folder, a port or a window: the session's host goes on
// (with the claim, or on its own where the session offers none); a launch
// whose request the running host took ends with 0; one that found a host
// that does not answer ends with 1, since a second host would split the
// user's data.
platform::Claimed keep_claim_or_end(Result<platform::InstanceClaimOutcome> outcome);

// Runs until the event loop ends, then ends the process with the loop's
// status; a failed start ends it with status 1. Requests of later launches
// reach the host through `claim`, when there is one.
[[noreturn]] void run_host(const BuildConfig& config, platform::WindowShell& shell, platform::OsServices& os,
                           const EmbeddedBuild& embedded, platform::InstanceClaim* claim);

// Ends the process at once with `status`, after flushing the log. Worker
// threads are not joined: one may be in the middle of a transfer that takes
// minutes. Everything they write appears by rename, so nothing is left
// half-written under a name that is read later.
[[noreturn]] void end_process(int status);

}  // namespace nomlark::host
