#pragma once
// The page side of the host bridge, injected at document start in the top
// frame of every host window.

#include <string>
#include <string_view>

namespace nomlark::platform {

// `token` is the window's secret: only the bridge in its top frame knows it, so
// a call that carries it comes from that frame.
std::string bridge_script(const std::string& token);

// The page API (invoke, listen, startDragging, link clicks) over one message
// channel, the same on every platform. `channel` is script text that runs
// first inside the bridge's function: it returns when the page has no such
// channel, and otherwise defines
//   post(message): sends one call and gives a promise of its answer; an
//                  answer {ok, value, error} settles through settle(answer);
//   members:       an object of further hidden members of the host object.
std::string bridge_over(std::string_view channel);

// Calls registered listeners of `event` in the page.
std::string emit_script(const std::string& event_json, const std::string& payload_json);

}  // namespace nomlark::platform
