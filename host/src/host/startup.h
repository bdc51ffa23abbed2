#pragma once
// The whole life of the host process: port choice, the handlers, the event loop.

#include <filesystem>
#include <memory>

#include "core/build_config.h"
#include "core/data_folder_lock.h"
#include "core/embedded_build.h"
#include "platform/launch_prompts.h"
#include "platform/shell.h"
#include "platform/single_instance.h"

namespace nomlark::host {

// What a launch does with its claim on the user's session, before it
// touches the data folder, a port or a window (host/launch.h): the
// session's host goes on (with the claim, or on its own where the session
// offers none); a launch whose request the running host took ends with 0;
// a host that does not answer is named to the user, who may end it and
// start again. The process ends here when the launch does.
platform::Claimed keep_claim_or_end(platform::InstanceChannel& channel, platform::LaunchPrompts& prompts,
                                    const BuildConfig& config);

// The data folder's lock, taken before anything else touches the folder and
// kept for the process's life; a launch that finds it held tells the user
// where the running host is and ends with 0.
std::unique_ptr<DataFolderLock> keep_data_folder_or_end(const std::filesystem::path& folder,
                                                        platform::LaunchPrompts& prompts, const BuildConfig& config);

// Runs until the event loop ends, then ends the process with the loop's
// status; a failed start ends it with status 1. Requests of later launches
// reach the host through `claim`, when there is one.
// The port goes into `lock`'s note, for later launches that cannot reach
// this host.
// `at_sign_in` says that the autostart entry started the host as the user
// signed in: its main window then starts out of sight.
[[noreturn]] void run_host(const BuildConfig& config, platform::WindowShell& shell, platform::OsServices& os,
                           const EmbeddedBuild& embedded, platform::InstanceClaim* claim, DataFolderLock& lock,
                           bool at_sign_in = false);

// Ends the process at once with `status`, after flushing the log. Worker
// threads are not joined: one may be in the middle of a transfer that takes
// minutes. Everything they write appears by rename, so nothing is left
// half-written under a name that is read later.
[[noreturn]] void end_process(int status);

}  // namespace nomlark::host
