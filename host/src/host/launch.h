#pragma once
// What a launch does before it is the session's host: reach the running
// host, or ask the user about one that does not answer, and take the data
// folder's lock. A launch never ends without telling the user why.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/data_folder_lock.h"
#include "platform/launch_prompts.h"
#include "platform/single_instance.h"

namespace nomlark::host {

struct LaunchTiming {
  // How long the running host has to take a request before the user is
  // asked about it. It answers from its event loop: a host that is still
  // starting answers within this as well.
  std::chrono::milliseconds answer_wait{4000};
  // How long "wait" waits before asking again.
  std::chrono::milliseconds patient_wait{15000};
};

// Every text a launch shows, in one place. English: a later launch may not
// read the data folder, where the language the user chose is kept.
platform::Question not_responding_question(std::string_view product);
platform::Notice already_running_notice(std::string_view product, std::string_view where);
platform::Notice cannot_start_notice(std::string_view product, std::string_view reason);

// This launch goes on as the session's host; `claim` is empty where the
// session offers no claim.
struct StartHere {
  platform::Claimed claim;
};
// This launch ends with `status`.
struct EndLaunch {
  int status = 0;
};
using ClaimDecision = std::variant<StartHere, EndLaunch>;

// Claims the session through `channel`. A host that does not answer is
// named to the user, who may end it (only the process that holds the claim)
// and start again, or wait for it. `log` gets a line for each step.
ClaimDecision settle_claim(platform::InstanceChannel& channel, platform::LaunchPrompts& prompts,
                           std::string_view product, const LaunchTiming& timing,
                           const std::function<void(const std::string&)>& log);

using LockDecision = std::variant<std::unique_ptr<DataFolderLock>, EndLaunch>;

// Keeps the data folder's lock, or tells the user where the host that holds
// it runs and ends with 0 (a lock that cannot be taken at all ends with 1).
LockDecision settle_data_folder(Result<DataFolderLockOutcome> locked, platform::LaunchPrompts& prompts,
                                std::string_view product, const std::function<void(const std::string&)>& log);

// What the host writes into its lock for later launches, and what they
// make of it for the user: "process 1234, at http://localhost:47630/".
std::string holder_note(unsigned long pid, std::optional<int> port);
std::string where_it_runs(std::string_view note);

}  // namespace nomlark::host
