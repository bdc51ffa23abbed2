// The WebView2 web views (platform/windows/webview2_view.cpp) run for real
// against the WebView2 runtime stand-in (tests/webview2_standin), which sits
// beside this executable as WebView2Loader.dll, keeps WebView2's rules and
// plays the page: the tests send it what a page would do and read its log.

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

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
                                       .on_navigation_refused = [this](const std::string& url) { refused.push_back(url); },
                                       .field_menu_labels = [this] { return field_labels; },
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
  std::vector<std::string> refused;
  UINT shortcut_key = 'Q';
  EditLabels field_labels;  // what the shell's app menu gives a field's menu
};

const EditLabels kGermanFieldLabels{"Ausschneiden", "Kopieren", "Einsetzen", "Alles ausw\xc3\xa4hlen",
                                    "L\xc3\xb6schen", "Emoji einf\xc3\xbcgen"};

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
  // Not one of them ran in the view's first document, or in none.
  EXPECT_FALSE(has_line("script ran in about:blank|script lost"));
}

// Settings are applied before the page opens, and the browser's own ways
// (its keys, zoom, autofill) do nothing in it.
TEST_F(WebView2StandIn, TheBrowsersKeysZoomAndAutofillAreOff) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 with 2 scripts"));
  for (const char* setting : {"AreDevToolsEnabled", "IsStatusBarEnabled", "IsZoomControlEnabled",
                              "AreBrowserAcceleratorKeysEnabled", "IsGeneralAutofillEnabled",
                              "IsPasswordAutosaveEnabled", "IsPinchZoomEnabled", "IsSwipeNavigationEnabled"}) {
    EXPECT_TRUE(has_line(std::string("setting ") + setting + " off$")) << setting;
  }
  // The menu stays on for the fields' edit items (see the next test).
  EXPECT_EQ(count("setting .* on$"), 1u);
  EXPECT_TRUE(has_line("setting AreDefaultContextMenusEnabled on$"));
  // F5, Ctrl+R, Ctrl+P, Ctrl+F, Ctrl+S, Ctrl+U, Alt+Left, Alt+Right, F12, Ctrl+plus, Ctrl+minus.
  for (const char* key : {"116", "82 ctrl", "80 ctrl", "70 ctrl", "83 ctrl", "85 ctrl", "37 alt", "39 alt", "123",
                          "187 ctrl", "189 ctrl"}) {
    page(std::string("key ") + key);
  }
  for (const char* how : {"ctrl-wheel", "pinch"}) page(std::string("zoom ") + how);
  page("form");
  settle();
  EXPECT_FALSE(has_line("browser acts on its key")) << log_text();
  EXPECT_EQ(count("zoom by .*: nothing happens"), 2u);
  EXPECT_TRUE(has_line("form sent: no password saving, no autofill"));
  EXPECT_EQ(count("document http://localhost:47999 "), 1u);
}

// The browser's items keep the texts of Windows' language: the host's own
// items, with the app's texts, stand in for the edit items. The emoji picker
// stays the browser's (no call of the host opens Windows' emoji panel).
TEST_F(WebView2StandIn, OnlyEditableFieldsHaveAMenuWithTheEditItemsAlone) {
  field_labels = kGermanFieldLabels;
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  page("context-menu page");
  page("context-menu editable");
  EXPECT_TRUE(has_line("context menu: none shown, handled by the host"));
  EXPECT_TRUE(has_line("context menu: \\[Ausschneiden\\] \\[Kopieren\\] \\[Einsetzen\\] "
                       "\\[Alles ausw\xc3\xa4hlen\\] separator emoji$"))
      << log_text();
  // Asked at each right-click: before the shell has an app menu, the browser's texts.
  field_labels = {};
  page("context-menu editable");
  EXPECT_TRUE(has_line("context menu: cut copy paste selectAll separator emoji$")) << log_text();
  EXPECT_EQ(count("context menu: "), 3u);
}

// The host's items of a field's menu do what the app menu's do, in the page
// that has the keyboard; the browser's emoji item runs itself.
TEST_F(WebView2StandIn, TheFieldMenusOwnItemsEditThePage) {
  field_labels = kGermanFieldLabels;
  ShowWindow(parent, SW_SHOW);
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  const std::pair<int, std::string> items[] = {{0, "cut"}, {1, "copy"}, {2, "paste"}, {3, "selectAll"}};
  for (const auto& [index, name] : items) {
    SCOPED_TRACE(name);
    page("context-menu editable");
    page("menu-choose " + std::to_string(index));
    ASSERT_TRUE(wait_line("edits: " + name + "$"));
  }
  page("context-menu editable");
  page("menu-choose 5");
  EXPECT_TRUE(has_line("the browser runs its own menu item emoji$")) << log_text();
}

TEST_F(WebView2StandIn, ADownloadThePageStartsIsRefusedAndNothingIsWritten) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  PWSTR folder = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder)));
  const std::filesystem::path file = std::filesystem::path(folder) / "nomlark-standin-report.csv";
  CoTaskMemFree(folder);
  std::filesystem::remove(file);
  page("download http://localhost:47999/nomlark-standin-report.csv");
  EXPECT_TRUE(has_line("download http://localhost:47999/nomlark-standin-report.csv cancelled"));
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove(file);
}

// Each edit item presses its keys in the page, down and then up, each key
// event with its editing command, the page having the keyboard.
TEST_F(WebView2StandIn, EditItemsPressTheirKeysInOrderInThePageThatHasTheKeyboard) {
  ShowWindow(parent, SW_SHOW);
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 "));
  const std::vector<std::pair<EditCommand, std::string>> edits = {
      {EditCommand::Undo, "undo"}, {EditCommand::Redo, "redo"},   {EditCommand::Cut, "cut"},
      {EditCommand::Copy, "copy"}, {EditCommand::Paste, "paste"}, {EditCommand::SelectAll, "selectAll"},
  };
  std::size_t done = 0;
  for (const auto& [command, name] : edits) {
    SCOPED_TRACE(name);
    const std::size_t before = lines().size();
    view->edit(command);
    ASSERT_TRUE(wait_line("edits: " + name + "$"));
    ++done;
    ASSERT_TRUE(pump_until([&] { return count(R"("type":"keyUp")") == done; })) << log_text();
    std::vector<std::string> order;
    const auto all = lines();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].find(R"("type":"rawKeyDown")") != std::string::npos) order.push_back("down");
      if (all[i].find(R"("type":"keyUp")") != std::string::npos) order.push_back("up");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"down", "up"}));
  }
  EXPECT_FALSE(has_line("went nowhere"));
}

// A hung page is ended with its view and loaded again in a new one; one that
// keeps hanging is left as it is, however often WebView2 reports it.
TEST_F(WebView2StandIn, AHungPageIsLoadedAgainInANewViewUntilItKeepsHanging) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 with 2 scripts"));
  for (std::size_t hang = 1; hang <= ProcessEndGuard::kMaxQuickEnds; ++hang) {
    page("hang");
    ASSERT_TRUE(pump_until([&] { return count("document http://localhost:47999 with 2 scripts") == hang + 1; }))
        << log_text();
    ASSERT_EQ(failures.size(), hang);
    EXPECT_EQ(failures.back(), "the page does not answer; loading it again in a new web view");
  }
  EXPECT_EQ(count("made in environment"), ProcessEndGuard::kMaxQuickEnds + 1u);
  page("hang");
  ASSERT_TRUE(pump_until([&] { return failures.size() == ProcessEndGuard::kMaxQuickEnds + 1u; })) << log_text();
  EXPECT_EQ(failures.back(), "the page does not answer again; the page is left as it is");
  // Reported again and again while it hangs, and still left as it is.
  const std::size_t reported = count("render process unresponsive");
  ASSERT_TRUE(pump_until([&] { return count("render process unresponsive") >= reported + 3; }));
  EXPECT_EQ(failures.size(), ProcessEndGuard::kMaxQuickEnds + 1u);
  EXPECT_EQ(count("made in environment"), ProcessEndGuard::kMaxQuickEnds + 1u);
}

// The browser process is started again while it ends now and then; once it
// keeps ending the window says why it has no page.
TEST_F(WebView2StandIn, ABrowserProcessThatKeepsEndingIsNotStartedForEver) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 with 2 scripts"));
  for (std::size_t end = 1; end <= ProcessEndGuard::kMaxQuickEnds; ++end) {
    page("fail browser");
    ASSERT_TRUE(pump_until([&] { return count(R"(environment \d+ made for)") == end + 1; })) << log_text();
    ASSERT_TRUE(pump_until([&] { return count("document http://localhost:47999 with 2 scripts") == end + 1; }))
        << log_text();
  }
  page("fail browser");
  ASSERT_TRUE(pump_until([&] { return FindWindowExW(parent, nullptr, L"Static", nullptr) != nullptr; })) << log_text();
  settle();
  EXPECT_EQ(count(R"(environment \d+ made for)"), ProcessEndGuard::kMaxQuickEnds + 1u);
  EXPECT_EQ(failures.back(), "the web view's browser process keeps ending");
}

TEST_F(WebView2StandIn, TheProfileLivesInTheUsersLocalApplicationData) {
  make_view();
  const auto made = [&] {
    for (const auto& l : lines()) {
      std::smatch found;
      if (std::regex_search(l, found, std::regex(R"(environment \d+ made for (.*))"))) return found[1].str();
    }
    return std::string();
  };
  ASSERT_TRUE(pump_until([&] { return !made().empty(); }));
  PWSTR local = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
  const std::filesystem::path expected = std::filesystem::path(local) / kIdentifier;
  CoTaskMemFree(local);
  EXPECT_EQ(made(), narrow(expected.wstring()));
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

// The page stays on its origin: a navigation elsewhere is cancelled before
// anything of it loads, and the host hears where the page wanted to go.
TEST_F(WebView2StandIn, NavigationsToAnotherOriginAreCancelledAndReported) {
  make_view();
  ASSERT_TRUE(wait_line("document http://localhost:47999 with 2 scripts"));
  for (const char* elsewhere : {"https://example.com/", "http://localhost:1/", "http://127.0.0.1:47999/"}) {
    page(std::string("navigate ") + elsewhere);
    EXPECT_TRUE(has_line(std::string("navigation to ") + elsewhere + " cancelled")) << elsewhere;
  }
  settle();
  EXPECT_EQ(refused, (std::vector<std::string>{"https://example.com/", "http://localhost:1/", "http://127.0.0.1:47999/"}));
  EXPECT_EQ(count("document http"), 1u);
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
  for (const char* kind : {"frame-render", "utility", "sandbox-helper", "gpu", "ppapi-plugin",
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
