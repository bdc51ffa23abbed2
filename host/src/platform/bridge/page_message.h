#pragma once
// Decoding of the messages that pages post on a window's host channel. Every
// frame of a page can post any value there, so nothing about a message's
// shape is trusted, and decoding never throws.

#include <cstddef>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace nomlark::platform {

// Far deeper than any argument the web UI sends; bounds the recursion of
// copying and writing the arguments later.
inline constexpr int kMaxMessageDepth = 64;

// Far larger than any call the web UI makes; bounds what reading one message
// can cost.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

// The JSON text of one message, as the bridge posts it:
//   {"token": string, "kind": "invoke", "command": string, "args": any (absent = {})}
//   {"token": string, "kind": "drag"}
// Gives the call without its window and page; it counts as from the top frame
// when it carries `window_token`. Anything else, and text over
// kMaxMessageBytes, fails with a text beginning "malformed host call".
Result<PageCall> decode_page_message(std::string_view json, std::string_view window_token);

// The call that one parsed message asks for by its "kind", "command" and
// "args", the same on every channel; its window, page and frame are the
// channel's to fill.
Result<PageCall> decode_page_call(Json message);

// Refuses text over kMaxMessageBytes before any of it is read.
Status check_message_size(std::string_view json);

// Whether a message from the page at `page_url` is read at all: only pages
// on the origin of the window's own start URL may call the host. The shells
// ask before the message's text is read.
Status check_page_sender(std::string_view window_url, std::string_view page_url);

// "malformed host call: <why>"
Err malformed_call(const std::string& why);

}  // namespace nomlark::platform
