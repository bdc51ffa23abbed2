#pragma once
// One host per user session. The first launch claims the session for itself;
// a later launch hands its request to the running host instead of starting a
// second one beside it, whose port, and so whose web origin and stored
// records, would differ. What the claim rests on goes away with the process,
// so a host that crashed never stands in the way of the next.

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

// This launch is the session's host; keep the claim for the process's life.
using Claimed = std::unique_ptr<InstanceClaim>;
// The running host took the request; this launch ends.
struct Forwarded {};
// The session offers no way to find other hosts (no session bus): this
// launch runs on its own, as it would without the claim.
struct Unguarded {
  std::string reason;
};
using InstanceClaimOutcome = std::variant<Claimed, Forwarded, Unguarded>;

// Claims the session for the host named `identifier`, or hands `request` to
// the host that holds it. An error says that a host holds the session but
// did not take the request (it hangs); no second host may start then.
Result<InstanceClaimOutcome> claim_instance(const std::string& identifier, InstanceRequest request);

}  // namespace nomlark::platform
