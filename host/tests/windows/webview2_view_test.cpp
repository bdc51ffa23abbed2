// Start-up of the WebView2 web views with the real loader beside the test
// executable. Wine has no WebView2 Runtime, so here the factory must fail the
// way a user without it sees.
#include <gtest/gtest.h>

#include "platform/windows/webview2_view.h"

namespace nomlark::platform {
namespace {

TEST(WebView2Factory, WithoutTheRuntimeTellsWhatToInstallAndWhere) {
  auto factory = make_webview2_factory("com.zentiq.nomlark.desktop.test");
  if (factory) GTEST_SKIP() << "this machine has the WebView2 Runtime";
  EXPECT_EQ(factory.error(), kMissingRuntimeMessage);
  EXPECT_NE(factory.error().find("Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_NE(factory.error().find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos);
  // The failed start leaves the thread as it was: a second try fails alike.
  auto again = make_webview2_factory("com.zentiq.nomlark.desktop.test");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kMissingRuntimeMessage);
}

}  // namespace
}  // namespace nomlark::platform
