#pragma once
// The host bridge over a channel that carries posted values one way only
// (WebView2's chrome.webview): a page's call carries an id, and the host
// answers it later by running a script that settles that call's promise.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/bridge/web_message.h"
#include "platform/shell.h"

namespace nomlark::platform {

// The init script that defines window.__NOMLARK_HOST__ over chrome.webview.
// Calls post {"id": integer, "kind": "invoke", "command": string, "args": any}
// or {"id": integer, "kind": "drag"}.
std::string webview2_bridge_script();

struct BridgeRequest {
  std::uint64_t id = 0;
  PageCall call;
};

// Decodes one message that a page of the window `window_label` posted: the
// call with its window, its page (the message's source URL) and its frame.
// Anything else fails with a text beginning "malformed host call".
Result<BridgeRequest> decode_web_message(const WebMessage& message, const std::string& window_label);

// The id at the top level of a message that decode_web_message refused, if
// it has one there (the last of duplicates, as the decoder reads them), so that the call's promise can be rejected with the
// refusal rather than wait for ever. Reads any depth without recursion.
std::optional<std::uint64_t> web_message_id(const WebMessage& message);

// Settles the promise of call `id` in the page with the answer: its value, or
// a rejection with its error text.
std::string reply_script(std::uint64_t id, const Result<Json>& answer);

// `script` wrapped to run only in the top frame, for web views whose document
// scripts run in every frame.
std::string top_frame_script(const std::string& script);

}  // namespace nomlark::platform
