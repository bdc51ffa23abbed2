#pragma once
// The web views a host executable is built with: each Windows host
// executable links one definition of these (the product its real web view,
// the end-to-end test build a stand-in).

#include <filesystem>
#include <memory>

#include "platform/windows/web_bridge.h"
#include "platform/windows/web_view.h"

namespace nomlark::platform {

// Web views that keep their profile under `data_dir`.
std::unique_ptr<WebViewFactory> make_web_view_factory(const std::filesystem::path& data_dir);
// The bridge between those web views' pages and the host.
WebBridge make_web_bridge();

}  // namespace nomlark::platform
