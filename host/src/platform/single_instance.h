#pragma once
// One host per user session. The first launch claims the session for itself;
// a later launch hands its request to the running host instead of starting a
// second one beside it, whose port, and so whose web origin and stored
// records, would differ. What the claim rests on goes away with the process,
// so a host that crashed never stands in the way of the next. The claim is
// how a later launch reaches the running host; the data folder's own lock
// (core/data_folder_lock.h) is what keeps two hosts off one data folder.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/result.h"

namespace nomlark::platform {

enum class InstanceRequest {
  Show,  // bring the main window back and give it the focus
  Quit,  // end as the Quit item does (the installer asks for this)
};

class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
  // Requests of later launches and of the installer, from the same user
  // only, reach `handler` on the main thread while the event loop runs.
  // Main thread, before the loop starts.
  virtual void on_request(std::function<void(InstanceRequest)> handler) = 0;
};

// The process that holds the claim, as the channel found it: its id and
// what the channel knows it by (Linux: its unique bus name; Windows: its
// request window), so that ending it can check it still holds the claim.
struct ClaimHolder {
  unsigned long pid = 0;
  std::string channel_id;
  bool operator==(const ClaimHolder&) const = default;
};

// This launch is the session's host; keep the claim for the process's life.
using Claimed = std::unique_ptr<InstanceClaim>;
// The running host took the request; this launch ends.
struct Forwarded {};
// The session offers no way to find other hosts (no session bus): this
// launch runs on its own, as it would without the claim.
struct Unguarded {
  std::string reason;
};
// A host of this user holds the claim but did not take the request in time:
// it hangs, or is still starting.
struct NotAnswering {
  ClaimHolder holder;
};
using InstanceClaimOutcome = std::variant<Claimed, Forwarded, Unguarded, NotAnswering>;

// The session's channel for the host named by an identifier.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
  // Claims the session, or hands the request to the host that holds it,
  // waiting up to `answer_wait` for its answer. An error says that the
  // channel could not tell whether a host runs.
  virtual Result<InstanceClaimOutcome> claim(std::chrono::milliseconds answer_wait) = 0;
  // Ends `holder` if it still holds this user's claim, and returns once it
  // has ended; nothing else is touched. Succeeds when it has ended already.
  virtual Status end_holder(const ClaimHolder& holder) = 0;
};

// The channel of this user session for the host named `identifier`; a
// later launch hands `request` to the running host.
std::unique_ptr<InstanceChannel> session_channel(const std::string& identifier, InstanceRequest request);

}  // namespace nomlark::platform
