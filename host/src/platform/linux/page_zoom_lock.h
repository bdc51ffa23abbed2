#pragma once
// Holds a web view's page at its own size, as an app's window shows it: no
// page zoom (which engines bind to Ctrl+wheel and Ctrl+plus/minus) and no
// touchpad pinch (which scales the page).

#include <webkit2/webkit2.h>

namespace nomlark::platform {

void lock_page_zoom(WebKitWebView* view);

}  // namespace nomlark::platform
