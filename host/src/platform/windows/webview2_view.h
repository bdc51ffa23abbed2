#pragma once
// Web views on Microsoft Edge WebView2.

#include <memory>
#include <string>

#include "core/result.h"
#include "platform/windows/web_view.h"

namespace nomlark::platform {

// The text a user sees when the WebView2 Runtime is not installed, which
// names the runtime's download page.
extern const char* const kMissingRuntimeMessage;
extern const char* const kWebView2DownloadPage;

// WebView2 web views of one browser environment, whose profile (cookies,
// per-origin storage, caches) lives in the per-user local application-data
// folder joined with `identifier`. Loads WebView2Loader.dll from beside the
// executable and fails, before any window exists, when it is missing or when
// the WebView2 Runtime is not installed (kMissingRuntimeMessage). Call on the
// main thread, which it joins to a single-threaded COM apartment; the views
// are made on that thread and their events arrive there.
//
// A view delivers messages of its top-level document only: messages that
// iframes post arrive on their own CoreWebView2Frame objects, which no view
// subscribes to, so every WebMessage it gives has top_frame = true.
Result<std::unique_ptr<WebViewFactory>> make_webview2_factory(const std::string& identifier);

}  // namespace nomlark::platform
