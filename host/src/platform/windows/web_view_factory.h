#pragma once
// The web views a host executable is built with: each Windows host
// executable links one definition of these (the product its real web view,
// the end-to-end test build a stand-in).

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/windows/web_bridge.h"
#include "platform/windows/web_view.h"

namespace nomlark::platform {

// Web views of the product `identifier`, or why none can be made on this
// machine (a missing runtime).
Result<std::unique_ptr<WebViewFactory>> make_web_view_factory(const std::string& identifier);
// The bridge between those web views' pages and the host.
WebBridge make_web_bridge();

// Web views that are not there: making one fails with `why`, so the first
// window fails the setup step with that text.
std::unique_ptr<WebViewFactory> unavailable_web_views(std::string why);

}  // namespace nomlark::platform
