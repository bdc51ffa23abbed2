// The Windows host end to end: the real executable under Wine on an X
// display, its real Win32 shell and WebView2 web views, with the WebView2
// runtime stand-in (tests/webview2_standin) beside it as WebView2Loader.dll.
// The stand-in writes down on the host's standard error what each page
// receives ("[webview2] view <n> ...") and plays the pages: what a page posts
// or does is sent to its view's window. The test drives the rest the way
// Windows does: window messages for menu commands, the tray icon's callback
// and close requests.

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/dpi.h"
#include "core/wide_text.h"
#include "platform/windows/single_instance_channel.h"
#include "platform/windows/windows_os.h"
#include "support/raw_http.h"
#include "support/recorded_args.h"
#include "support/registry_override.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace nomlark::platform {
namespace {

using namespace std::chrono_literals;

// Messages the shell's windows take; the tray callback is the one the
// notification area sends.
constexpr UINT kTrayMessage = WM_APP + 3;

// Waits for a condition the host reaches on its own; a bound against a hung
// host, not a measurement.
template <class F>
auto eventually(F check, const char* what) -> decltype(check()) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    if (auto value = check()) return value;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for " << what;
      return {};
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::string class_of(HWND hwnd) {
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
  return narrow(name);
}

std::string title_of(HWND hwnd) {
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, static_cast<int>(std::size(text)));
  return narrow(text);
}

// The stand-in's window of the web view in `top`: "view <n> <document URL>".
HWND view_of(HWND top) { return FindWindowExW(top, nullptr, L"NomlarkWebView2StandIn", nullptr); }

// The host process, its standard error read line by line.
class Host {
 public:
  // `environment`: variables the host starts with, "NAME=value" each.
  explicit Host(const char* executable = NOMLARK_E2E_HOST, std::vector<std::wstring> environment = {}) {
    for (const auto& variable : environment) {
      const auto equals = variable.find(L'=');
      SetEnvironmentVariableW(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str());
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end_, &write_end, &inherit, 0)) throw std::runtime_error("no pipe");
    SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring line = command_line({widen(executable)});
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
    for (const auto& variable : environment) SetEnvironmentVariableW(variable.substr(0, variable.find(L'=')).c_str(), nullptr);
    if (!started) {
      CloseHandle(write_end);
      throw std::runtime_error("the host did not start");
    }
    CloseHandle(write_end);
    reader_ = std::thread([this] { read(); });
  }

  ~Host() {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
    WaitForSingleObject(process_.hProcess, INFINITE);
    reader_.join();
    CloseHandle(read_end_);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // The groups of the first line that matches, once there is one (the whole
  // match first); none when no line came.
  std::vector<std::string> line(const std::string& pattern) {
    const std::regex re(pattern);
    std::vector<std::string> groups;
    eventually(
        [&] {
          std::lock_guard lock(mutex_);
          for (const auto& l : lines_) {
            std::smatch found;
            if (std::regex_search(l, found, re)) {
              for (const auto& group : found) groups.push_back(group.str());
              return true;
            }
          }
          return false;
        },
        pattern.c_str());
    return groups;
  }

  bool has_line(const std::string& pattern) const { return count(pattern) > 0; }

  std::size_t count(const std::string& pattern) const {
    const std::regex re(pattern);
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += std::regex_search(l, re) ? 1 : 0;
    return n;
  }

  // Waits until `pattern` has matched `n` lines.
  bool lines_counted(const std::string& pattern, std::size_t n) {
    return eventually([&] { return count(pattern) >= n; }, pattern.c_str());
  }

  DWORD pid() const { return process_.dwProcessId; }

  std::optional<DWORD> exit_code(std::chrono::milliseconds wait) const {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // The host's top-level window of `window_class` whose web view's document
  // URL matches `page` (the tray window has no view: its page is empty).
  HWND window(const std::string& window_class, const std::string& page = "") const {
    struct Search {
      DWORD pid;
      std::string window_class;
      std::regex page;
      bool any;
      HWND found = nullptr;
    } search{process_.dwProcessId, window_class, std::regex(page), page.empty()};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          if (pid != s->pid || class_of(hwnd) != s->window_class) return TRUE;
          if (!s->any) {
            HWND view = view_of(hwnd);
            if (!view || !std::regex_search(title_of(view), s->page)) return TRUE;
          }
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND wait_window(const std::string& window_class, const std::string& page = "") const {
    return eventually([&] { return window(window_class, page); }, (window_class + " " + page).c_str());
  }

  // What the page of the window whose document matches `page` does (see the
  // stand-in's commands).
  void page_does(const std::string& page, const std::string& command) {
    HWND view = view_of(wait_window("NomlarkWindow", page));
    std::string data = command;
    COPYDATASTRUCT copy{0, static_cast<DWORD>(data.size()), data.data()};
    SendMessageW(view, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }

  // Posts a message on the host channel of that page's top frame.
  void page_message(const std::string& page, const std::string& source_url, const std::string& json) {
    page_does(page, "message top " + source_url + "\n" + json);
  }

 private:
  // Reads until the host has ended and its output is drained. Programs that
  // Wine starts for the host (its first window starts the desktop's) may
  // inherit the pipe and keep it open, so the end of the pipe is not awaited.
  void read() {
    std::string rest;
    char buffer[4096];
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        if (WaitForSingleObject(process_.hProcess, 20) == WAIT_OBJECT_0 &&
            PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr) && available == 0)
          break;
        continue;
      }
      DWORD n = 0;
      if (!ReadFile(read_end_, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) break;
      rest.append(buffer, n);
      std::size_t newline;
      while ((newline = rest.find('\n')) != std::string::npos) {
        std::string l = rest.substr(0, newline);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        rest.erase(0, newline + 1);
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(l));
      }
    }
  }

  PROCESS_INFORMATION process_{};
  HANDLE read_end_ = nullptr;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Command ids as the shell's trace lists them: "standard:About=4096 close-to-bar=4097".
unsigned command_id(const std::string& ids, const std::string& item) {
  const std::regex re("(^| )" + std::regex_replace(item, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "=(\\d+)");
  std::smatch found;
  if (!std::regex_search(ids, found, re)) {
    ADD_FAILURE() << item << " not in " << ids;
    return 0;
  }
  return static_cast<unsigned>(std::stoul(found[2]));
}

// The pages of the host's windows, as the stand-in titles their views.
constexpr char kMainPage[] = R"(^view \d+ http://localhost:\d+/?$)";
constexpr char kCatPage[] = R"(/desktop-widget\.html\?kind=cat$)";
constexpr char kTodayPage[] = R"(/desktop-widget\.html\?kind=today$)";
constexpr char kUserAgent[] =
    R"(Mozilla/5\.0 \(Macintosh; Intel Mac OS X 10_15_7\) AppleWebKit/605\.1\.15 \(KHTML, like Gecko\) Version/18\.0 Safari/605\.1\.15$)";

// "view <n>" of the view in `top`, as the stand-in's log names it.
std::string view_name(HWND top) {
  std::smatch found;
  const std::string title = title_of(view_of(top));
  return std::regex_search(title, found, std::regex(R"(^view \d+)")) ? found[0].str() : "no view";
}

void press(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof(INPUT));
}

// A window of the test's own that holds the foreground, as another program
// the user works in would.
class OtherProgram {
 public:
  OtherProgram() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"NomlarkTestOtherProgram";
    RegisterClassExW(&window_class);
    hwnd = CreateWindowExW(0, L"NomlarkTestOtherProgram", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(hwnd);
    pump();
  }
  ~OtherProgram() { DestroyWindow(hwnd); }
  static void pump() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  HWND hwnd = nullptr;
};

// The window that has the keyboard focus on `top`'s thread.
HWND focus_of(HWND top) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info);
  return info.hwndFocus;
}

class Win32ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto serving = host.line(R"(serving the web UI at (http://localhost:\d+/))");
    ASSERT_EQ(serving.size(), 2u);
    origin = serving[1];
    main = host.wait_window("NomlarkWindow", kMainPage);
    tray = host.wait_window("NomlarkTray");
    ASSERT_TRUE(main && tray);
    main_view = view_name(main);
    const auto app_menu = host.line("application menu set: (.*)");
    const auto tray_menu = host.line("tray main-tray created: (.*)");
    ASSERT_TRUE(app_menu.size() == 2 && tray_menu.size() == 2);
    app_menu_ids = app_menu[1];
    tray_ids = tray_menu[1];
  }

  void TearDown() override {
    // No host call broke one of WebView2's rules.
    EXPECT_FALSE(host.has_line(R"(\[webview2\] rule broken)"));
    if (!HasFailure()) return;
    for (const auto& l : host.lines()) std::cerr << "host: " << l << "\n";
  }

  void choose(HWND window, const std::string& ids, const std::string& item) {
    SendMessageW(window, WM_COMMAND, command_id(ids, item), 0);
  }

  // The page of `view` got a script matching `pattern`.
  std::string ran(const std::string& view, const std::string& pattern) {
    return R"(\[webview2\] )" + view + " runs " + pattern;
  }

  void quit_with_status_zero() {
    // The tray menu as the page last set it.
    std::string ids = tray_ids;
    const std::regex set(R"(tray main-tray menu set: (.*))");
    for (const auto& l : host.lines()) {
      std::smatch found;
      if (std::regex_search(l, found, set)) ids = found[1];
    }
    choose(tray, ids, "quit");
    EXPECT_EQ(eventually([&] { return host.exit_code(100ms); }, "the host to end"), 0u);
  }

  Host host;
  std::string origin;
  HWND main = nullptr;
  HWND tray = nullptr;
  std::string main_view;
  std::string app_menu_ids;
  std::string tray_ids;
};

TEST_F(Win32ShellE2E, TheMainWindowLoadsTheWebUiAndItsPageTalksToTheHostThroughTheBridge) {
  {
    SCOPED_TRACE("the window: its logical size, its menu bar, a frame of its own");
    const unsigned dpi = dpi_of_window(main);
    RECT client{};
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, logical_to_physical(440, dpi));
    // The fit to the work area may only have made it shorter.
    EXPECT_LE(client.bottom, logical_to_physical(840, dpi));
    EXPECT_GE(client.bottom, logical_to_physical(640, dpi));
    EXPECT_EQ(title_of(main), "Nomlark");
    EXPECT_NE(GetMenu(main), nullptr);
    EXPECT_TRUE(IsWindowVisible(main));
    const auto style = GetWindowLongPtrW(main, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_FALSE(GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    // The web view fills the client area.
    RECT view_rect{};
    GetClientRect(view_of(main), &view_rect);
    EXPECT_EQ(view_rect.right, client.right);
    EXPECT_EQ(view_rect.bottom, client.bottom);
    host.line("window main framed");
    EXPECT_TRUE(host.has_line("tray main-tray created: "));
    EXPECT_FALSE(host.has_line("but not shown"));
  }
  {
    SCOPED_TRACE("the page: the web UI origin with the product's agent, the build global, then the bridge");
    host.line(R"(\[webview2\] )" + main_view + " user agent " + kUserAgent);
    host.line(R"(\[webview2\] )" + main_view + R"( document http://localhost:\d+/? with 2 scripts)");
    host.line(R"(\[webview2\] )" + main_view + R"( document script 1: .*window\.__NOMLARK_DESKTOP_BUILD__ = 4;)");
    host.line(R"(\[webview2\] )" + main_view + R"( document script 2: .*__reply)");
  }
  {
    SCOPED_TRACE("a page call and its reply; a tray item of the page reaches every page");
    host.page_message(kMainPage, origin,
                      R"({"id": 7, "kind": "invoke", "command": "menu_bar_update",
                          "args": {"state": {"prefix": "Focus", "items": [{"id": "stats", "label": "Stats", "enabled": true}]}}})");
    host.line(ran(main_view, R"(.*__reply\(7, \{"ok":true,"value":null\}\))"));
    const auto menu = host.line("tray main-tray menu set: (app:stats=.*)");
    ASSERT_EQ(menu.size(), 2u);
    choose(tray, menu[1], "app:stats");
    host.line(ran(main_view, R"(.*"menu-bar-action".*"stats")"));
    host.line("event menu-bar-action emitted to all windows");
  }
  {
    SCOPED_TRACE("calls from another origin, from an iframe or malformed are refused");
    host.page_message(kMainPage, "http://localhost:1/",
                      R"({"id": 3, "kind": "invoke", "command": "menu_bar_update", "args": {}})");
    // Refused unread: a page of another origin gets no reply.
    host.line("main refused a host call from http://localhost:1/");
    host.page_does(kMainPage, "message frame " + origin + "frame.html\n" +
                                  R"({"id": 4, "kind": "invoke", "command": "menu_bar_update", "args": {}})");
    host.line("frame message from " + origin + "frame.html not delivered");
    host.page_message(kMainPage, origin, R"({"kind": "invoke"})");
    host.line("main posted a malformed host call");
    // A malformed call that still has an id is rejected rather than left waiting.
    host.page_message(kMainPage, origin, R"({"id": 9, "kind": "invoke", "command": 5})");
    host.line(ran(main_view, R"(.*__reply\(9, \{"error":"malformed host call)"));
    EXPECT_FALSE(host.has_line(R"(__reply\((3|4),)"));
  }
  {
    SCOPED_TRACE("new windows and navigation");
    host.page_does(kMainPage, "new-window https://example.com/");
    host.line(main_view + " new window https://example.com/ handled by the host");
  }
  {
    // Their replies come from worker threads; WebView2 takes calls on the
    // main thread only.
    SCOPED_TRACE("asynchronous commands answer the page through the event loop");
    host.page_message(kMainPage, origin, R"({"id": 11, "kind": "invoke", "command": "ota_check", "args": {}})");
    host.page_message(kMainPage, origin,
                      R"({"id": 12, "kind": "invoke", "command": "native_update_check", "args": {}})");
    host.line(ran(main_view, R"(.*__reply\(11, )"));
    host.line(ran(main_view, R"(.*__reply\(12, )"));
  }
  {
    SCOPED_TRACE("after the window moves, the page's popups open where it is now");
    ASSERT_TRUE(SetWindowPos(main, nullptr, 137, 91, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    POINT origin_now{0, 0};
    ClientToScreen(main, &origin_now);
    host.page_does(kMainPage, "popup");
    host.line(main_view + " popup at " + std::to_string(origin_now.x) + "," + std::to_string(origin_now.y) + "$");
  }
  {
    // WebView2 refuses document.execCommand('paste') from a host script, and
    // cut and copy without a user gesture: the edit items press the page's
    // own keys, in the page that has the keyboard.
    SCOPED_TRACE("the standard edit items act on the focused page as their keys do");
    const std::vector<std::pair<const char*, const char*>> items = {
        {"standard:Undo", R"("windowsVirtualKeyCode":90)"}, {"standard:Redo", R"("windowsVirtualKeyCode":89)"},
        {"standard:Cut", R"("windowsVirtualKeyCode":88)"},  {"standard:Copy", R"("windowsVirtualKeyCode":67)"},
        {"standard:Paste", R"("windowsVirtualKeyCode":86)"}, {"standard:Select All", R"("windowsVirtualKeyCode":65)"},
    };
    for (const auto& [item, key] : items) {
      SCOPED_TRACE(item);
      choose(main, app_menu_ids, item);
      host.line(main_view + R"( devtools Input\.dispatchKeyEvent \{"type":"rawKeyDown".*"modifiers":2.*)" + key +
                R"(.*\(focused\))");
    }
    EXPECT_FALSE(host.has_line(R"(runs document\.execCommand)"));
  }
  quit_with_status_zero();
}

TEST_F(Win32ShellE2E, HidingAndShowingTheMainWindowTellsItsPageAndBringsItToTheFront) {
  {
    SCOPED_TRACE("menu items and the close button hide it, the tray's open shows it");
    for (const char* item : {"close-to-bar", "close-window"}) {
      choose(main, app_menu_ids, item);
      EXPECT_FALSE(IsWindowVisible(main));
      choose(tray, tray_ids, "open");
      EXPECT_TRUE(IsWindowVisible(main));
    }
    // The close button only hides the window: it and its page stay.
    SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(main));
    EXPECT_FALSE(IsWindowVisible(main));
    host.lines_counted(main_view + " page visibility hidden", 3);
    choose(tray, tray_ids, "open");
    EXPECT_TRUE(IsWindowVisible(main));
    host.lines_counted(main_view + " page visibility visible", 3);
    EXPECT_EQ(host.count(main_view + R"( document http)"), 1u);  // never reloaded
  }
  {
    SCOPED_TRACE("a minimized window's page is hidden too; open restores it to the front with the keyboard");
    OtherProgram other;
    ShowWindow(main, SW_MINIMIZE);
    host.lines_counted(main_view + " page visibility hidden", 4);
    SetForegroundWindow(other.hwnd);
    OtherProgram::pump();
    choose(tray, tray_ids, "open");
    EXPECT_FALSE(IsIconic(main));
    EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == main; }, "the main window in front"));
    EXPECT_TRUE(eventually([&] { return focus_of(main) == view_of(main); }, "the keyboard in the page"));
    host.lines_counted(main_view + " page visibility visible", 4);
  }
  {
    SCOPED_TRACE("Ctrl+W in the window hides it");
    SetForegroundWindow(main);
    ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == main; }, "the main window in front"));
    press(VK_CONTROL, false);
    press('W', false);
    press('W', true);
    press(VK_CONTROL, true);
    host.line("menu item close-window chosen");
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(main); }, "the main window hidden"));
    choose(tray, tray_ids, "open");
  }
  {
    // The web view takes the keys of its page first: a menu-bar shortcut
    // among them still reaches the window, and any other key stays with the page.
    SCOPED_TRACE("a shortcut typed in the page reaches the menu bar");
    host.page_does(kMainPage, "key 81");  // no Ctrl: a letter for the page
    host.line(main_view + " key 81 left to the page");
    press(VK_CONTROL, false);
    host.page_does(kMainPage, "key 81");
    press(VK_CONTROL, true);
    host.line(main_view + " key 81 taken by the host");
    host.line("menu item close-to-bar chosen");
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(main); }, "the main window hidden"));
    choose(tray, tray_ids, "open");
  }
  {
    SCOPED_TRACE("the tray icon opens its menu and a chosen item acts");
    choose(main, app_menu_ids, "close-to-bar");
    ASSERT_FALSE(IsWindowVisible(main));
    // A right click on the icon, as the notification area reports it.
    PostMessageW(tray, kTrayMessage, MAKEWPARAM(100, 100), MAKELPARAM(WM_CONTEXTMENU, 0));
    host.line("tray main-tray menu opened");
    HWND popup = eventually([] {
      HWND menu = FindWindowW(L"#32768", nullptr);
      return menu && IsWindowVisible(menu) ? menu : nullptr;
    }, "the tray menu");
    // The first item, "open", chosen from the keyboard.
    PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    host.line("menu item open chosen");
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(main) != FALSE; }, "the main window shown"));
  }
  quit_with_status_zero();
}

TEST_F(Win32ShellE2E, BothWidgetsGetTheirViewsAsFramelessToolWindowsThatTakeNoFocusAtFirst) {
  OtherProgram other;
  host.page_message(kMainPage, origin,
                    R"({"id": 1, "kind": "invoke", "command": "desktop_widgets_set", "args": {"kinds": ["cat", "today"]}})");
  host.line(ran(main_view, R"(.*__reply\(1, \{"ok":true,"value":null\}\))"));
  for (const auto& [page, size] : {std::pair{kCatPage, std::pair{170, 170}}, std::pair{kTodayPage, std::pair{344, 170}}}) {
    SCOPED_TRACE(page);
    HWND widget = host.wait_window("NomlarkWindow", page);
    ASSERT_NE(widget, nullptr);
    const std::string view = view_name(widget);
    host.line(R"(\[webview2\] )" + view + R"( document http://localhost:\d+/desktop-widget\.html\?kind=\w+ with 1 scripts)");
    host.line(R"(\[webview2\] )" + view + " background alpha 0");
    const unsigned dpi = dpi_of_window(widget);
    RECT client{}, outer{};
    GetClientRect(widget, &client);
    GetWindowRect(widget, &outer);
    EXPECT_EQ(client.right, logical_to_physical(size.first, dpi));
    EXPECT_EQ(client.bottom, logical_to_physical(size.second, dpi));
    EXPECT_EQ(outer.right - outer.left, client.right);  // no frame at all
    EXPECT_EQ(GetMenu(widget), nullptr);
    const auto style = GetWindowLongPtrW(widget, GWL_STYLE);
    const auto ex_style = GetWindowLongPtrW(widget, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    // Out of the taskbar and Alt+Tab, yet a window the user can click into.
    EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(ex_style & WS_EX_NOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(widget));
    // Not focused when created: the other program keeps the keyboard.
    EXPECT_NE(GetForegroundWindow(), widget);
    EXPECT_FALSE(host.has_line(view + " has the keyboard focus"));
    // Below the main window, and it stays there when asked to come up.
    const auto below_main = [&] {
      for (HWND h = main; h; h = GetWindow(h, GW_HWNDNEXT)) {
        if (h == widget) return true;
      }
      return false;
    };
    EXPECT_TRUE(below_main());
    SetWindowPos(widget, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(below_main());
  }
  {
    // What a browser offers and an app does not, in every kind of window.
    SCOPED_TRACE("the main window and the widgets behave as an app, not as a browser");
    for (const char* page : {kMainPage, kCatPage}) {
      SCOPED_TRACE(page);
      const std::string view = view_name(host.wait_window("NomlarkWindow", page));
      host.line(view + " setting AreBrowserAcceleratorKeysEnabled off");
      for (const char* command : {"key 116", "key 82 ctrl", "key 80 ctrl", "key 37 alt", "zoom ctrl-wheel", "zoom pinch",
                                  "context-menu page", "context-menu editable", "form",
                                  "download http://localhost:1/nomlark-e2e-report.csv"}) {
        host.page_does(page, command);
      }
      host.line(view + " context menu: none shown, handled by the host");
      host.line(view + " context menu: \\[Cut\\] \\[Copy\\] \\[Paste\\] \\[Select All\\] separator emoji$");
      host.line(view + " download http://localhost:1/nomlark-e2e-report.csv cancelled");
      host.line(view + " form sent: no password saving, no autofill");
      EXPECT_EQ(host.count(view + " zoom by .*: nothing happens"), 2u);
      EXPECT_FALSE(host.has_line(view + " browser acts on its key"));
    }
  }
  {
    SCOPED_TRACE("a widget's link shows the main window in front, with the keyboard");
    choose(main, app_menu_ids, "close-to-bar");
    SetForegroundWindow(other.hwnd);
    OtherProgram::pump();
    host.page_message(kCatPage, origin,
                      R"({"id": 5, "kind": "invoke", "command": "desktop_widget_open", "args": {"link": "stats"}})");
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(main) != FALSE; }, "the main window shown"));
    EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == main; }, "the main window in front"));
    EXPECT_TRUE(eventually([&] { return focus_of(main) == view_of(main); }, "the keyboard in the page"));
  }
  {
    SCOPED_TRACE("a widget closes for good when the page no longer wants it");
    HWND cat = host.window("NomlarkWindow", kCatPage);
    host.page_message(kMainPage, origin,
                      R"({"id": 2, "kind": "invoke", "command": "desktop_widgets_set", "args": {"kinds": ["today"]}})");
    host.line(ran(main_view, R"(.*__reply\(2, \{"ok":true,"value":null\}\))"));
    EXPECT_FALSE(IsWindow(cat));
    host.line("window widget-cat closed");
  }
  quit_with_status_zero();
}

// The browser process ending takes every page of its environment: a new
// environment is made and every window's page is loaded again.
TEST_F(Win32ShellE2E, WhenTheBrowserProcessEndsEveryPageComesBack) {
  host.page_message(kMainPage, origin,
                    R"({"id": 1, "kind": "invoke", "command": "desktop_widgets_set", "args": {"kinds": ["cat"]}})");
  HWND widget = host.wait_window("NomlarkWindow", kCatPage);
  host.line(R"(\[webview2\] )" + view_name(widget) + " document ");
  host.page_does(kMainPage, "fail browser");
  host.line(R"(\[webview2\] environment 2 made)");
  ASSERT_TRUE(host.lines_counted(R"(document http://localhost:\d+/? with 2 scripts)", 2));
  ASSERT_TRUE(host.lines_counted(R"(document http://localhost:\d+/desktop-widget\.html\?kind=cat with 1 scripts)", 2));
  // The new pages are the ones in the windows, and they answer.
  EXPECT_TRUE(eventually([&] { return view_name(main) != main_view; }, "a new view in the main window"));
  const std::string new_view = view_name(main);
  host.page_message(kMainPage, origin, R"({"id": 8, "kind": "invoke", "command": "menu_bar_update", "args": {"state": {"prefix": "", "items": []}}})");
  host.line(ran(new_view, R"(.*__reply\(8, \{"ok":true,"value":null\}\))"));
  EXPECT_TRUE(IsWindowVisible(view_of(main)));
  quit_with_status_zero();
}

// One host per user session: the running host's request window, and the
// host windows of every process.
HWND request_window() {
  return FindWindowExW(HWND_MESSAGE, nullptr, host_window_class(L"com.zentiq.nomlark.desktop").c_str(), nullptr);
}

int windows_of_class(const std::string& window_class) {
  struct Count {
    std::string window_class;
    int n = 0;
  } count{window_class};
  EnumWindows(
      [](HWND hwnd, LPARAM p) -> BOOL {
        auto* c = reinterpret_cast<Count*>(p);
        if (class_of(hwnd) == c->window_class) ++c->n;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count.n;
}

TEST_F(Win32ShellE2E, ALaterLaunchBringsBackTheHiddenOrMinimizedMainWindowAndEndsWithZero) {
  SendMessageW(main, WM_COMMAND, command_id(app_menu_ids, "close-to-bar"), 0);
  ASSERT_FALSE(IsWindowVisible(main));
  {
    Host later;
    EXPECT_EQ(eventually([&] { return later.exit_code(100ms); }, "the later launch to end"), 0u);
    EXPECT_FALSE(later.has_line("serving the web UI|window main|tray main-tray"));
  }
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(main) != FALSE; }, "the main window back"));

  ShowWindow(main, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(main));
  {
    Host later;
    EXPECT_EQ(eventually([&] { return later.exit_code(100ms); }, "the later launch to end"), 0u);
  }
  EXPECT_TRUE(eventually([&] { return !IsIconic(main) && IsWindowVisible(main); }, "the main window restored"));
  host.line("window main restored");
  host.line("window main focused");

  EXPECT_EQ(windows_of_class("NomlarkWindow"), 1);
  EXPECT_EQ(windows_of_class("NomlarkTray"), 1);
  quit_with_status_zero();
}

// A request window of the host's class and name that takes no messages, as
// another program's might: made on this thread, which does not take
// messages while the test waits.
class SilentRequestWindow {
 public:
  explicit SilentRequestWindow(const std::wstring& name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass.c_str();
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, kClass.c_str(), name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  ~SilentRequestWindow() {
    DestroyWindow(hwnd);
    UnregisterClassW(kClass.c_str(), GetModuleHandleW(nullptr));
  }
  const std::wstring kClass = host_window_class(L"com.zentiq.nomlark.desktop");
  HWND hwnd = nullptr;
};

// A launch looks at every request window of its user, not the first only.
TEST_F(Win32ShellE2E, ALaterLaunchFindsTheHostAmongOtherRequestWindowsOfTheClass) {
  SendMessageW(main, WM_COMMAND, command_id(app_menu_ids, "close-to-bar"), 0);
  ASSERT_FALSE(IsWindowVisible(main));
  SilentRequestWindow silent(widen(title_of(request_window())));
  ASSERT_NE(silent.hwnd, nullptr);
  ASSERT_EQ(request_window(), silent.hwnd) << "the newest window of the class comes first";
  {
    Host later;
    EXPECT_EQ(eventually([&] { return later.exit_code(100ms); }, "the later launch to end"), 0u);
  }
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(main) != FALSE; }, "the main window back"));
  quit_with_status_zero();
}

// Stops every thread of a process, as a hang stops its message loop.
void suspend_process(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      SuspendThread(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

// The dialog a launch shows before it has windows of its own.
HWND dialog_of(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner != s->pid || class_of(hwnd) != "#32770" || !IsWindowVisible(hwnd)) return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A host that does not answer is named within seconds; "End and Start
// Again" ends that process only and the launch starts in its place.
TEST_F(Win32ShellE2E, AHostThatDoesNotAnswerIsNamedAndEndingItStartsTheLaunchInItsPlace) {
  OtherProgram bystander;
  suspend_process(host.pid());
  const auto since = std::chrono::steady_clock::now();
  Host later;
  HWND dialog = eventually([&] { return dialog_of(later.pid()); }, "the not-responding question");
  ASSERT_NE(dialog, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - since, 10s);
  EXPECT_EQ(title_of(dialog), "Nomlark");
  later.line("Nomlark runs for this user \\(process " + std::to_string(host.pid()) + "\\) but does not answer");

  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(100, BN_CLICKED), 0);  // "End and Start Again"
  EXPECT_EQ(host.exit_code(15s), 1u) << "the host that did not answer was ended";
  const auto serving = later.line(R"(serving the web UI at (http://localhost:\d+/))");
  ASSERT_EQ(serving.size(), 2u);
  EXPECT_EQ(serving[1], origin);
  EXPECT_TRUE(IsWindow(bystander.hwnd));
  HWND channel = eventually([] { return request_window(); }, "the new host's request window");
  DWORD owner = 0;
  GetWindowThreadProcessId(channel, &owner);
  EXPECT_EQ(owner, later.pid());
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(channel, kQuitMessage, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer));
  EXPECT_EQ(later.exit_code(15s), 0u);
}

// What the installer does: the quit request ends the host as its Quit item
// does. Connections the server closed first still wait out their time on its
// port; the next host gets the port, and so the origin, again.
TEST_F(Win32ShellE2E, AQuitRequestEndsTheHostAndTheNextOneGetsTheSamePort) {
  const auto port = static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(testing::http_request(port, "GET", "/"));

  HWND channel = request_window();
  ASSERT_NE(channel, nullptr);
  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutW(channel, kQuitMessage, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer));
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(eventually([&] { return host.exit_code(100ms); }, "the host to end"), 0u);
  EXPECT_FALSE(IsWindow(tray));
  EXPECT_EQ(request_window(), nullptr);

  Host next;
  const auto serving = next.line(R"(serving the web UI at (http://localhost:\d+/))");
  ASSERT_EQ(serving.size(), 2u);
  EXPECT_EQ(serving[1], origin);
}

// A self-update's installer, written into the temp folder, is removed by the
// next start; files of other names stay.
TEST(HostStart, RemovesTheInstallersAnEarlierRunWroteAndNothingElse) {
  WindowsOs os;
  const auto temp = os.temp_dir();
  const auto written = temp / "nomlark-setup-00112233445566ff.exe";
  const auto other = temp / "nomlark-setup-1.0.3+5.exe";
  testing::write_file(written, "MZ");
  testing::write_file(other, "MZ");

  Host host;
  host.line("serving the web UI");
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(written); }, "the installer to go"));
  EXPECT_TRUE(std::filesystem::exists(other));
  std::filesystem::remove(other);
}

// A host that starts while the previous one's browser processes are still
// ending (as after a self-update) fails to make its environment or its
// views for a moment: it tries again.
TEST(WebViewStartUp, EnvironmentsAndViewsThatFailAtFirstAreTriedAgain) {
  Host host(NOMLARK_E2E_HOST, {L"NOMLARK_WEBVIEW2_FAIL_ENVIRONMENTS=2", L"NOMLARK_WEBVIEW2_FAIL_CONTROLLERS=1"});
  host.line(R"(\[webview2\] environment 1 creation failed 0x8007139F)");
  host.line(R"(\[webview2\] environment 3 made)");
  host.line(R"(controller creation failed 0x8007139F)");
  host.line(R"(\[webview2\] view \d+ document http://localhost:\d+/? with 2 scripts)");
  HWND main = host.wait_window("NomlarkWindow", kMainPage);
  EXPECT_TRUE(IsWindowVisible(view_of(main)));
  EXPECT_FALSE(host.has_line("rule broken"));
  if (::testing::Test::HasFailure()) {
    for (const auto& l : host.lines()) std::cerr << "host: " << l << "\n";
  }
}

TEST(WebViewStartUp, AWebViewThatNeverStartsLeavesAMessageNotABlankWindow) {
  Host host(NOMLARK_E2E_HOST, {L"NOMLARK_WEBVIEW2_FAIL_ENVIRONMENTS=1000"});
  HWND main = host.wait_window("NomlarkWindow");
  HWND text = eventually([&] { return FindWindowExW(main, nullptr, L"Static", nullptr); }, "a message in the window");
  const std::string message = title_of(text);
  EXPECT_NE(message.find("could not be shown"), std::string::npos) << message;
  EXPECT_NE(message.find("0x8007139F"), std::string::npos) << message;
  EXPECT_TRUE(IsWindowVisible(text));
  // Tried a few times, not for ever.
  const std::size_t tries = host.count("creation failed");
  EXPECT_GE(tries, 2u);
  EXPECT_LE(tries, 6u);
  if (::testing::Test::HasFailure()) {
    for (const auto& l : host.lines()) std::cerr << "host: " << l << "\n";
  }
}

// The product executable with the stand-in: the shipped web build, its
// configuration and its WebView2 web views.
TEST(ProductHost, LoadsTheWebUiWithItsAgentAndScriptAnswersItsPageAndQuits) {
  Host host(NOMLARK_PRODUCT_STANDIN_HOST);
  HWND main = host.wait_window("NomlarkWindow", kMainPage);
  ASSERT_NE(main, nullptr);
  const std::string view = view_name(main);
  host.line(R"(\[webview2\] )" + view + " user agent " + kUserAgent);
  host.line(R"(\[webview2\] )" + view + R"( document script 1: .*window\.__NOMLARK_DESKTOP_BUILD__ = 4;)");
  std::smatch found;
  const std::string title = title_of(view_of(main));
  ASSERT_TRUE(std::regex_search(title, found, std::regex(R"(http://localhost:\d+)")));
  host.page_message(kMainPage, found[0].str() + "/",
                    R"({"id": 3, "kind": "invoke", "command": "menu_bar_update", "args": {"state": {"prefix": "", "items": []}}})");
  host.line(R"(\[webview2\] )" + view + R"( runs .*__reply\(3, \{"ok":true,"value":null\}\))");
  // The tray menu's commands are numbered from 0x8000 in their order: open, quit.
  HWND tray = host.wait_window("NomlarkTray");
  SendMessageW(tray, WM_COMMAND, 0x8001, 0);
  EXPECT_EQ(eventually([&] { return host.exit_code(100ms); }, "the host to end"), 0u);
  EXPECT_FALSE(host.has_line("rule broken"));
  if (::testing::Test::HasFailure()) {
    for (const auto& l : host.lines()) std::cerr << "host: " << l << "\n";
  }
}

// The product host with the real WebView2 loader: Wine has no WebView2
// runtime, which is what a Windows machine without it looks like.
TEST(ProductHost, WithoutTheWebViewRuntimeStartUpFailsWithWhereToGetIt) {
  Host host(NOMLARK_PRODUCT_HOST);
  host.line("Failed to setup app: error encountered during setup hook: .*WebView2 Runtime is not installed.*"
            "https://developer.microsoft.com/microsoft-edge/webview2/");
  const auto code = host.exit_code(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value()) << "the host is still running";
  EXPECT_EQ(*code, 1u);
  EXPECT_FALSE(host.has_line("serving the web UI"));
  if (HasFailure()) {
    for (const auto& l : host.lines()) std::cerr << "host: " << l << "\n";
  }
}

// Started from Explorer the host has no console: it says the same in a
// dialog whose button opens the runtime's download page.
TEST(ProductHost, WithoutTheWebViewRuntimeAndAConsoleADialogOffersTheDownloadPage) {
  testing::TempDir handler_dir;
  const auto handler = handler_dir / "handler.exe";
  std::filesystem::copy_file(NOMLARK_RECORD_ARGS_EXE, handler);
  const testing::RegistryOverride https(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", nullptr,
                                        "\"" + handler.string() + "\" \"%1\"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // none at all, as from Explorer
  PROCESS_INFORMATION process{};
  std::wstring line = L"\"" + widen(NOMLARK_PRODUCT_HOST) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                             &startup, &process));
  HWND dialog = eventually([&] { return dialog_of(process.dwProcessId); }, "the missing runtime's dialog");
  EXPECT_NE(dialog, nullptr);
  if (dialog) {
    EXPECT_EQ(title_of(dialog), "Nomlark");
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(100, BN_CLICKED), 0);  // "Open the Download Page"
    EXPECT_EQ(testing::wait_for_recorded_args(handler), "https://developer.microsoft.com/microsoft-edge/webview2/\n");
  }
  if (WaitForSingleObject(process.hProcess, 30'000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  testing::remove_recorded_program(handler);
}

// The application menu's Start at sign-in writes the per-user Run entry;
// chosen while Task Manager has the entry switched off, it switches it on
// again; chosen once more, it removes the entry. (The mark itself, set as
// the menu opens, is on docs/windows-checks.md: Wine keeps menus to their
// own process.)
TEST_F(Win32ShellE2E, TheStartAtSignInItemWritesAndRemovesThePerUserRunEntry) {
  const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const wchar_t* approved_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  const wchar_t* name = L"com.zentiq.nomlark.desktop";
  RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, name);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, approved_key, name);
  const auto run_value = [&]() -> std::optional<std::wstring> {
    wchar_t value[2048];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(value);
  };
  const auto approved_present = [&] {
    DWORD size = 0;
    return RegGetValueW(HKEY_CURRENT_USER, approved_key, name, RRF_RT_REG_BINARY, nullptr, nullptr, &size) ==
           ERROR_SUCCESS;
  };

  choose(main, app_menu_ids, "start-at-sign-in");
  host.line("start at sign-in turned on");
  const auto value = run_value();
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->starts_with(L"\"") && value->ends_with(L"nomlark-e2e.exe\" --autostart")) << narrow(*value);

  const BYTE off[12] = {0x03};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, approved_key, name, REG_BINARY, off, sizeof off), ERROR_SUCCESS);
  choose(main, app_menu_ids, "start-at-sign-in");
  EXPECT_TRUE(eventually([&] { return host.count("start at sign-in turned on") == 2; }, "turned on again"));
  EXPECT_FALSE(approved_present());
  EXPECT_EQ(run_value(), value);

  choose(main, app_menu_ids, "start-at-sign-in");
  host.line("start at sign-in turned off");
  EXPECT_EQ(run_value(), std::nullopt);
  quit_with_status_zero();
}

}  // namespace
}  // namespace nomlark::platform
