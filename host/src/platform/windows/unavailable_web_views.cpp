#include "platform/windows/web_view_factory.h"

namespace nomlark::platform {
namespace {

class UnavailableWebViews final : public WebViewFactory {
 public:
  explicit UnavailableWebViews(std::string why) : why_(std::move(why)) {}
  Result<std::unique_ptr<WebView>> create(HWND, const WebViewOptions&, WebViewEvents) override { return Err{why_}; }

 private:
  std::string why_;
};

}  // namespace

std::unique_ptr<WebViewFactory> unavailable_web_views(std::string why) {
  return std::make_unique<UnavailableWebViews>(std::move(why));
}

}  // namespace nomlark::platform
