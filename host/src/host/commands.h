#pragma once
// The command surface: the sixteen commands the web UI calls, the permission
// rule in front of them and the argument reading.

#include <cstdint>
#include <string>

#include "host/app.h"
#include "platform/shell.h"

namespace nomlark::host {

// Pages of "http://localhost:<port>/*" in the top frame of `main` or a
// "widget-" window may call the host; nothing else may.
bool page_is_granted(uint16_t port, const platform::PageCall& call);

// Answers one page call through `reply`: at once for synchronous commands, from
// the task pool for asynchronous ones.
void dispatch(App& app, platform::PageCall call, platform::Reply reply);

}  // namespace nomlark::host
