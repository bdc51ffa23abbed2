// The WebView2 web views (platform/windows/webview2_view.cpp) run for real
// against the WebView2 runtime stand-in (tests/webview2_standin), which sits
// beside this executable as WebView2Loader.dll, keeps WebView2's rules and
// plays the page: the tests send it what a page would do and read its log.

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/wide_text.h"
#include "platform/bridge/webview2_bridge.h"
#include "platform/process_end_guard.h"
#include "platform/windows/webview2_view.h"
#include "support/temp_dir.h"

namespace nomlark::platform {
namespace {

using namespace std::chrono_literals;

constexpr char kUrl[] = "http://localhost:47999";
constexpr char kIdentifier[] = "com.zentiq.nomlark.desktop.test";

LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// Runs this thread's message loop until `done` holds; false after a bound
// against a hung view, not a measurement.
template <class F>
bool pump_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

class WebView2StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(log_path);  // process ids come round again under Wine
    SetEnvironmentVariableW(L"NOMLARK_WEBVIEW2_LOG", log_path.c_str());
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = plain_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"NomlarkWebView2TestWindow";
    RegisterClassExW(&window_class);
    parent = CreateWindowExW(0, L"NomlarkWebView2TestWindow", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
  }

  void TearDown() override {
    view.reset();
    factory.reset();
    settle();
    DestroyWindow(parent);
    SetEnvironmentVariableW(L"NOMLARK_WEBVIEW2_LOG", nullptr);
    EXPECT_FALSE(has_line("rule broken")) << log_text();
    if (HasFailure()) std::cerr << log_text();
  }

  // Lets what is under way arrive.
  static void settle() {
    const auto end = std::chrono::steady_clock::now() + 300ms;
    pump_until([&] { return std::chrono::steady_clock::now() > end; });
  }

  std::string log_text() const {
    if (!std::filesystem::exists(log_path)) return {};
    return testing::read_file(log_path);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(log_text());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  bool has_line(const std::string& pattern) const {
    const std::regex re(pattern);
    for (const auto& l : lines()) {
      if (std::regex_search(l, re)) return true;
    }
    return false;
  }

  // Waits, pumping messages, for a log line.
  bool wait_line(const std::string& pattern) {
    if (pump_until([&] { return has_line(pattern); })) return true;
    ADD_FAILURE() << "no log line " << pattern << "\n" << log_text();
    return false;
  }

  std::size_t count(const std::string& pattern) const {
    const std::regex re(pattern);
    std::size_t n = 0;
    for (const auto& l : lines()) n += std::regex_search(l, re) ? 1 : 0;
    return n;
  }

  void make_view(WebViewOptions options = {}) {
    if (options.url.empty()) {
      options.window_label = "main";
      options.url = kUrl;
      options.user_agent = "Nomlark test agent";
      options.init_scripts = {"window.first = 1;", "window.second = 2;"};
    }
    auto made = make_webview2_factory(kIdentifier);
    ASSERT_TRUE(made) << made.error();
    factory = std::move(*made);
    auto created = factory->create(parent, options,
                                   WebViewEvents{
                                       .on_message = [this](WebMessage m) { messages.push_back(std::move(m)); },
                                       .on_failure = [this](const std::string& why) { failures.push_back(why); },
                                       .on_shortcut = [this](UINT key) { return key == shortcut_key; },
                                   });
    ASSERT_TRUE(created) << created.error();
    view = std::move(*created);
  }

  HWND view_window() const { return FindWindowExW(parent, nullptr, L"NomlarkWebView2StandIn", nullptr); }

  // What the page does, sent to the stand-in.
  void page(const std::string& command) {
    HWND window = view_window();
    ASSERT_NE(window, nullptr);
    std::string data = command;
    COPYDATASTRUCT copy{0, static_cast<DWORD>(data.size()), data.data()};
    SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }

  std::wstring log_path = (std::filesystem::temp_directory_path() /
                           ("nomlark-webview2-" + std::to_string(GetCurrentProcessId()) + "-" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log"))
                              .wstring();
  HWND parent = nullptr;
  std::unique_ptr<WebViewFactory> factory;
  std::unique_ptr<WebView> view;
  std::vector<WebMessage> messages;
  std::vector<std::string> failures;
  UINT shortcut_key = 'Q';
};

TEST_F(WebView2StandIn, ThePageLoadsWithItsUserAgentAndItsScriptsFirstInOrderOnEveryDocument) {
  make_view();
  // Nothing arrives inside the calls: the view is made later, from the loop.
  EXPECT_FALSE(has_line("made in environment"));
  ASSERT_TRUE(wait_line(R"(view \d+ document http://localhost:47999 with 2 scripts)"));
  EXPECT_TRUE(has_line("view \\d+ user agent Nomlark test agent$"));
  const auto first = std::regex_replace(top_frame_script("window.first = 1;"), std::regex("\n"), "\\n");
  const auto all = lines();
  const auto at = [&](const std::string& text) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  const int script1 = at("document script 1: " + first);
  const int script2 = at("document script 2: ");
  ASSERT_GE(script1, 0) << log_text();
  EXPECT_GT(script2, script1);
  EXPECT_NE(all[static_cast<std::size_t>(script2)].find("window.second = 2;"), std::string::npos);

  // A reload, or a navigation of the page's own, is a new document: the
  // scripts run again, in the same order.
  page("load");
  page("navigate http://localhost:47999/stats");
  ASSERT_TRUE(wait_line("document http://localhost:47999/stats with 2 scripts"));
  EXPECT_EQ(count("document script 1: "), 3u);
}

TEST_F(WebView2StandIn, ScriptsSentBeforeTheViewIsReadyRunAfterItsPageOpensInOrder) {
  make_view();
  view->run_script("window.a = 1;");
  view->run_script("window.b = 2;");
  ASSERT_TRUE(wait_line(R"(runs window\.b = 2;)"));
  const auto all = lines();
  std::vector<std::string> order;
  for (const auto& l : all) {
    if (l.find("navigates to") != std::string::npos) order.push_back("navigate");
    if (l.find("runs window.a") != std::string::npos) order.push_back("a");
    if (l.find("runs window.b") != std::string::npos) order.push_back("b");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"navigate", "a", "b"}));
}

TEST_F(WebView2StandIn, TopFrameMessagesArriveWithTheirSourceAndIframeMessagesNever) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  page("message top http://localhost:47999/\n{\"id\":1,\"kind\":\"invoke\",\"command\":\"x\"}");
  page("message frame http://localhost:47999/frame.html\n{\"id\":2,\"kind\":\"invoke\",\"command\":\"x\"}");
  ASSERT_TRUE(wait_line("frame message from http://localhost:47999/frame.html not delivered"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].source_url, "http://localhost:47999/");
  EXPECT_EQ(messages[0].json, R"({"id":1,"kind":"invoke","command":"x"})");
  EXPECT_TRUE(messages[0].top_frame);
}

TEST_F(WebView2StandIn, AcceleratorKeysOfTheMenuBarAreTakenAndOthersLeftToThePage) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  page("key 81");
  page("key 65");
  EXPECT_TRUE(has_line("key 81 taken by the host"));
  EXPECT_TRUE(has_line("key 65 left to the page"));
}

TEST_F(WebView2StandIn, NewWindowsOpenNothing) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  page("new-window https://example.com/");
  EXPECT_TRUE(has_line("new window https://example.com/ handled by the host"));
}

// The one permission rule through WebView2's own event: notifications for
// the app's origin, nothing for any other, nothing else for anyone, and the
// user is never asked.
TEST_F(WebView2StandIn, PermissionsGoByTheRuleAndNoneIsLeftToTheUser) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  const struct {
    const char* kind;
    const char* url;
    const char* answer;
  } cases[] = {
      {"notifications", "http://localhost:47999/", "allowed"},
      {"notifications", "http://localhost:47999/desktop-widget.html?kind=cat", "allowed"},
      {"notifications", "http://127.0.0.1:47999/", "denied"},
      {"notifications", "https://example.com/", "denied"},
      {"camera", "http://localhost:47999/", "denied"},
      {"microphone", "http://localhost:47999/", "denied"},
      {"geolocation", "http://localhost:47999/", "denied"},
      {"clipboard-read", "http://localhost:47999/", "denied"},
      {"other-sensors", "https://example.com/", "denied"},
  };
  for (const auto& c : cases) {
    page(std::string("permission ") + c.kind + " " + c.url);
    const std::string expected = std::string("permission ") + c.kind + " for " + c.url + ": " + c.answer;
    const auto all = lines();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.ends_with(expected); }))
        << expected << "\n" << log_text();
  }
  EXPECT_FALSE(has_line("the user is asked"));
}

// Each kind of process failure: the page's own process takes the page with
// it and is loaded again (once in a short while); the others come back by
// themselves and leave the page as it is.
TEST_F(WebView2StandIn, ProcessFailuresOfEachKind) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 with 2 scripts"));
  for (const char* kind : {"render-unresponsive", "frame-render", "utility", "sandbox-helper", "gpu", "ppapi-plugin",
                           "ppapi-broker", "unknown"}) {
    page(std::string("fail ") + kind);
  }
  settle();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(count("document http://localhost:47999 "), 1u);

  // Reloaded while it ends now and then; left as it is once it keeps ending.
  for (std::size_t end = 1; end <= ProcessEndGuard::kMaxQuickEnds; ++end) {
    page("fail render");
    ASSERT_TRUE(pump_until([&] { return count("document http://localhost:47999 with 2 scripts") == end + 1; }))
        << log_text();
    ASSERT_EQ(failures.size(), end);
    EXPECT_EQ(failures.back(), "the page's process ended; reloading the page");
  }
  page("fail render");
  settle();
  ASSERT_EQ(failures.size(), ProcessEndGuard::kMaxQuickEnds + 1u);
  EXPECT_EQ(failures.back(), "the page's process ended again; the page is left as it is");
  EXPECT_EQ(count("reloads"), static_cast<std::size_t>(ProcessEndGuard::kMaxQuickEnds));
}

TEST_F(WebView2StandIn, AClosedViewReleasesItsHandlersAndItsObjects) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  view.reset();
  ASSERT_TRUE(wait_line(R"(closed: released [1-9]\d* handlers)"));
  EXPECT_TRUE(wait_line("controller object released"));
  EXPECT_TRUE(wait_line("web view object released"));
  EXPECT_EQ(view_window(), nullptr);
}

// WebView2 refuses calls from other threads; the stand-in says so, which is
// how a host that breaks the rule fails its tests.
TEST_F(WebView2StandIn, ACallFromAnotherThreadIsRefused) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  std::thread([&] { view->set_bounds(RECT{0, 0, 10, 10}); }).join();
  EXPECT_TRUE(has_line("rule broken: put_Bounds called from another thread"));
  // The rule is expected broken here, not by the host.
  std::filesystem::remove(log_path);
}

TEST(WebView2Apartment, WebViewsOnAMultiThreadedApartmentAreRefusedBeforeAnyEnvironment) {
  std::string error;
  std::thread([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    auto factory = make_webview2_factory(kIdentifier);
    if (!factory) error = factory.error();
    CoUninitialize();
  }).join();
  EXPECT_EQ(error.rfind("web views need a single-threaded COM apartment", 0), 0u) << error;
}

TEST(WebView2Runtime, WithoutTheRuntimeTheFactoryTellsWhatToInstall) {
  SetEnvironmentVariableW(L"NOMLARK_WEBVIEW2_NO_RUNTIME", L"1");
  auto factory = make_webview2_factory(kIdentifier);
  SetEnvironmentVariableW(L"NOMLARK_WEBVIEW2_NO_RUNTIME", nullptr);
  ASSERT_FALSE(factory);
  EXPECT_EQ(factory.error(), kMissingRuntimeMessage);
}

}  // namespace
}  // namespace nomlark::platform
