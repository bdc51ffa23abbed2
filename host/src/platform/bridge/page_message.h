#pragma once
// Decoding of the messages that pages post on a window's host channel. Every
// frame of a page can post any value there, so nothing about a message's
// shape is trusted, and decoding never throws.

#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace nomlark::platform {

// Far deeper than any argument the web UI sends; bounds the recursion of
// copying and writing the arguments later.
inline constexpr int kMaxMessageDepth = 64;

// The JSON text of one message, as the bridge posts it:
//   {"token": string, "kind": "invoke", "command": string, "args": any (absent = {})}
//   {"token": string, "kind": "drag"}
// Gives the call without its window and page; it counts as from the top frame
// when it carries `window_token`. Anything else fails with a text beginning
// "malformed host call".
Result<PageCall> decode_page_message(std::string_view json, std::string_view window_token);

// The call that one parsed message asks for by its "kind", "command" and
// "args", the same on every channel; its window, page and frame are the
// channel's to fill.
Result<PageCall> decode_page_call(const Json& message);

// "malformed host call: <why>"
Err malformed_call(const std::string& why);

}  // namespace nomlark::platform
