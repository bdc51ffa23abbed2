#pragma once
// The page side of the host bridge, injected at document start in the top
// frame of every host window.

#include <string>

namespace nomlark::platform {

// `token` is the window's secret: only the bridge in its top frame knows it, so
// a call that carries it comes from that frame.
std::string bridge_script(const std::string& token);

// Calls registered listeners of `event` in the page.
std::string emit_script(const std::string& event_json, const std::string& payload_json);

}  // namespace nomlark::platform
