// The product's web views: WebView2, with the bridge over its message channel.

#include "platform/bridge/webview2_bridge.h"
#include "platform/windows/web_view_factory.h"
#include "platform/windows/webview2_view.h"

namespace nomlark::platform {

Result<std::unique_ptr<WebViewFactory>> make_web_view_factory(const std::string& identifier) {
  return make_webview2_factory(identifier);
}

WebBridge make_web_bridge() {
  return WebBridge{
      .script = webview2_bridge_script,
      .decode = decode_web_message,
      .id_of = web_message_id,
      .reply = reply_script,
  };
}

}  // namespace nomlark::platform
