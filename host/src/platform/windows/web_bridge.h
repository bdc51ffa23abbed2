#pragma once
// The host bridge of the Win32 windows' pages, as three functions the window
// shell is given: the page script, the decoding of what pages post and the
// script that settles a page's call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/bridge/webview2_bridge.h"
#include "platform/shell.h"
#include "platform/windows/web_view.h"

namespace nomlark::platform {

// A page call with the id of the promise that waits for its answer.
using DecodedCall = BridgeRequest;

struct WebBridge {
  // Run at document start in the top frame of every window.
  std::function<std::string()> script;
  // One message of the window `window_label`: the call with its window, page
  // and frame filled in, or an error text.
  std::function<Result<DecodedCall>(const WebMessage& message, const std::string& window_label)> decode;
  // The id of a message that did not decode, when it still has one, so that
  // its promise is rejected instead of left waiting.
  std::function<std::optional<std::uint64_t>(const WebMessage& message)> id_of;
  // Settles the page's promise `id` with the answer.
  std::function<std::string(std::uint64_t id, const Result<Json>& answer)> reply;
};

}  // namespace nomlark::platform
