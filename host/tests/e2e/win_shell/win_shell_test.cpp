// The Windows host with its Win32 window shell, end to end: the real
// executable under Wine on an X display, with a stand-in web view that writes
// down every script its page would receive and takes page messages as
// WM_COPYDATA. The test drives it the way Windows does: window messages for
// menu commands, the tray icon's callback and close requests.

#include <windows.h>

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
#include "support/temp_dir.h"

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

// The host process, its standard error read line by line.
class Host {
 public:
  explicit Host(const char* executable = NOMLARK_E2E_HOST) {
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
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_)) {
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

  bool has_line(const std::string& pattern) const {
    const std::regex re(pattern);
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (std::regex_search(l, re)) return true;
    }
    return false;
  }

  std::optional<DWORD> exit_code(std::chrono::milliseconds wait) const {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // The host's top-level window of `window_class` whose web view is `label`
  // (the tray window has no view: its label is empty).
  HWND window(const std::string& window_class, const std::string& label = "") const {
    struct Search {
      DWORD pid;
      std::string window_class, label;
      HWND found = nullptr;
    } search{process_.dwProcessId, window_class, label};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          if (pid != s->pid || class_of(hwnd) != s->window_class) return TRUE;
          if (!s->label.empty()) {
            HWND view = FindWindowExW(hwnd, nullptr, L"NomlarkWebViewDouble", nullptr);
            if (!view || title_of(view) != s->label) return TRUE;
          }
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND wait_window(const std::string& window_class, const std::string& label = "") const {
    return eventually([&] { return window(window_class, label); }, (window_class + " " + label).c_str());
  }

  // Posts a message on the host channel of window `label`'s page.
  void page_message(const std::string& label, const std::string& source_url, const std::string& json) {
    HWND top = wait_window("NomlarkWindow", label);
    HWND view = FindWindowExW(top, nullptr, L"NomlarkWebViewDouble", nullptr);
    std::string data = source_url + "\n" + json;
    COPYDATASTRUCT copy{1, static_cast<DWORD>(data.size()), data.data()};
    SendMessageW(view, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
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

class Win32ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto serving = host.line(R"(serving the web UI at (http://localhost:\d+/))");
    ASSERT_EQ(serving.size(), 2u);
    origin = serving[1];
    main = host.wait_window("NomlarkWindow", "main");
    tray = host.wait_window("NomlarkTray");
    ASSERT_TRUE(main && tray);
    const auto app_menu = host.line("application menu set: (.*)");
    const auto tray_menu = host.line("tray main-tray created: (.*)");
    ASSERT_TRUE(app_menu.size() == 2 && tray_menu.size() == 2);
    app_menu_ids = app_menu[1];
    tray_ids = tray_menu[1];
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& l : host.lines()) std::cerr << "host: " << l << "\n";
  }

  Host host;
  std::string origin;
  HWND main = nullptr;
  HWND tray = nullptr;
  std::string app_menu_ids;
  std::string tray_ids;
};

TEST_F(Win32ShellE2E, TheMainWindowHasItsLogicalSizeItsMenuBarAndItsPage) {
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

  // The web view fills the client area, and its page got the build global
  // and the bridge before its own scripts.
  HWND view = FindWindowExW(main, nullptr, L"NomlarkWebViewDouble", nullptr);
  RECT view_rect{};
  GetClientRect(view, &view_rect);
  EXPECT_EQ(view_rect.right, client.right);
  EXPECT_EQ(view_rect.bottom, client.bottom);
  host.line(R"(\[web-view\] main loads http://localhost:\d+ with 2 init scripts)");
  host.line("window main framed");
  EXPECT_TRUE(host.has_line("tray main-tray created: "));
  EXPECT_FALSE(host.has_line("but not shown"));
}

TEST_F(Win32ShellE2E, MenuCommandsAndCloseRequestsHideAndShowTheMainWindow) {
  SendMessageW(main, WM_COMMAND, command_id(app_menu_ids, "close-to-bar"), 0);
  EXPECT_FALSE(IsWindowVisible(main));
  SendMessageW(tray, WM_COMMAND, command_id(tray_ids, "open"), 0);
  EXPECT_TRUE(IsWindowVisible(main));

  SendMessageW(main, WM_COMMAND, command_id(app_menu_ids, "close-window"), 0);
  EXPECT_FALSE(IsWindowVisible(main));
  SendMessageW(tray, WM_COMMAND, command_id(tray_ids, "open"), 0);
  EXPECT_TRUE(IsWindowVisible(main));

  // The close button only hides the window: it and its page stay.
  SendMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(main));
  EXPECT_FALSE(IsWindowVisible(main));
  SendMessageW(tray, WM_COMMAND, command_id(tray_ids, "open"), 0);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(host.exit_code(0ms), std::nullopt);
}

TEST_F(Win32ShellE2E, CtrlWInTheMainWindowHidesIt) {
  SetForegroundWindow(main);
  ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == main; }, "the main window in front"));
  INPUT keys[4] = {};
  const WORD codes[4] = {VK_CONTROL, 'W', 'W', VK_CONTROL};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = codes[i];
    keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(4, keys, sizeof(INPUT));
  host.line("menu item close-window chosen");
  EXPECT_FALSE(IsWindowVisible(main));
}

// The web view takes the keys of its page first: a menu-bar shortcut among
// them still reaches the window, and any other key stays with the page.
TEST_F(Win32ShellE2E, AShortcutTypedInThePageReachesTheMenuBar) {
  HWND view = FindWindowExW(main, nullptr, L"NomlarkWebViewDouble", nullptr);
  ASSERT_NE(view, nullptr);
  const auto press = [](WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof(INPUT));
  };
  SendMessageW(view, WM_APP + 1, 'Q', 0);  // no Ctrl: a letter for the page
  host.line(R"(\[web-view\] main key 81 left to the page)");
  press(VK_CONTROL, false);
  SendMessageW(view, WM_APP + 1, 'Q', 0);
  press(VK_CONTROL, true);
  host.line(R"(\[web-view\] main key 81 taken as a shortcut)");
  host.line("menu item close-to-bar chosen");
  EXPECT_TRUE(eventually([&] { return !IsWindowVisible(main); }, "the main window hidden"));
}

TEST_F(Win32ShellE2E, StandardEditItemsReachTheWebView) {
  SendMessageW(main, WM_COMMAND, command_id(app_menu_ids, "standard:Undo"), 0);
  host.line(R"(\[web-view\] main edits 0)");
  SendMessageW(main, WM_COMMAND, command_id(app_menu_ids, "standard:Select All"), 0);
  host.line(R"(\[web-view\] main edits 5)");
}

TEST_F(Win32ShellE2E, ATrayItemOfThePageReachesEveryPageAsMenuBarAction) {
  host.page_message("main", origin,
                    R"({"id": 7, "kind": "invoke", "command": "menu_bar_update",
                        "args": {"state": {"prefix": "Focus", "items": [{"id": "stats", "label": "Stats", "enabled": true}]}}})");
  host.line(R"(\[web-view\] main runs .*__reply\(7, \{"ok":true,"value":null\}\))");
  const auto menu = host.line("tray main-tray menu set: (app:stats=.*)");
  ASSERT_EQ(menu.size(), 2u);
  const std::string ids = menu[1];

  SendMessageW(tray, WM_COMMAND, command_id(ids, "app:stats"), 0);
  host.line(R"(\[web-view\] main runs .*"menu-bar-action".*"stats")");
  host.line("event menu-bar-action emitted to all windows");
}

TEST_F(Win32ShellE2E, PageCallsFromAnotherOriginOrAMalformedMessageAreRefused) {
  host.page_message("main", "http://localhost:1/", R"({"id": 3, "kind": "invoke", "command": "menu_bar_update", "args": {}})");
  host.line(R"(\[web-view\] main runs .*__reply\(3, \{"error":"Command menu_bar_update not allowed by ACL","ok":false\}\))");
  host.page_message("main", origin, R"({"kind": "invoke"})");
  host.line("main posted a malformed host call");
  // A malformed call that still has an id is rejected rather than left waiting.
  host.page_message("main", origin, R"({"id": 9, "kind": "invoke", "command": 5})");
  host.line(R"(\[web-view\] main runs .*__reply\(9, \{"error":"malformed host call)");
}

TEST_F(Win32ShellE2E, TheTrayIconOpensItsMenuAndAChosenItemActs) {
  SendMessageW(main, WM_COMMAND, command_id(app_menu_ids, "close-to-bar"), 0);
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
  EXPECT_TRUE(IsWindowVisible(main));
}

TEST_F(Win32ShellE2E, AWidgetIsAFramelessToolWindowAtTheBottom) {
  host.page_message("main", origin, R"({"id": 1, "kind": "invoke", "command": "desktop_widgets_set", "args": {"kinds": ["cat"]}})");
  host.line(R"(\[web-view\] main runs .*__reply\(1, \{"ok":true,"value":null\}\))");
  HWND widget = host.wait_window("NomlarkWindow", "widget-cat");
  host.line(R"(\[web-view\] widget-cat loads http://localhost:\d+/desktop-widget\.html\?kind=cat with 1 init scripts)");

  const unsigned dpi = dpi_of_window(widget);
  RECT client{}, outer{};
  GetClientRect(widget, &client);
  GetWindowRect(widget, &outer);
  EXPECT_EQ(client.right, logical_to_physical(170, dpi));
  EXPECT_EQ(client.bottom, logical_to_physical(170, dpi));
  EXPECT_EQ(outer.right - outer.left, client.right);  // no frame at all
  EXPECT_EQ(GetMenu(widget), nullptr);
  const auto style = GetWindowLongPtrW(widget, GWL_STYLE);
  const auto ex_style = GetWindowLongPtrW(widget, GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex_style & WS_EX_NOACTIVATE);
  EXPECT_TRUE(IsWindowVisible(widget));
  EXPECT_NE(GetForegroundWindow(), widget);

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

  // Its place is where the host put it, reported as a move.
  host.line("window widget-cat placed at " + std::to_string(outer.left) + "," + std::to_string(outer.top));

  // A widget closes for good when the page no longer wants it.
  host.page_message("main", origin, R"({"id": 2, "kind": "invoke", "command": "desktop_widgets_set", "args": {"kinds": []}})");
  host.line(R"(\[web-view\] main runs .*__reply\(2, \{"ok":true,"value":null\}\))");
  EXPECT_FALSE(IsWindow(widget));
  host.line("window widget-cat closed");
}

TEST_F(Win32ShellE2E, QuitEndsTheProcessWithStatusZero) {
  SendMessageW(tray, WM_COMMAND, command_id(tray_ids, "quit"), 0);
  EXPECT_EQ(eventually([&] { return host.exit_code(100ms); }, "the host to end"), 0u);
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
  EXPECT_EQ(host.exit_code(0ms), std::nullopt);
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

// The product host with WebView2: Wine has no WebView2 runtime, which is what
// a Windows machine without it looks like.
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

}  // namespace
}  // namespace nomlark::platform
