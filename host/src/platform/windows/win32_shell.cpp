/*
 * Runs the Win32 side of the host: top-level windows that each hold a web view, an application
 * menu bar, tray icons with popup menus, and the message loop. Impl holds all state and is reached
 * from three window classes through GWLP_USERDATA: host windows, a hidden tray window, and a
 * message-only window that runs posted work and the ready callback. Page messages pass from the
 * web view through handle_message, the bridge and page_handler. Their replies are queued with
 * post_work and run as scripts on the main thread. Construct on the main thread, create windows,
 * then call run. exit and restart end the loop.
 */
#include "platform/windows/win32_shell.h"

#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <windowsx.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/bridge/bridge_script.h"
#include "platform/bridge/page_message.h"
#include "platform/windows/app_icon.h"
#include "platform/windows/dpi.h"
#include "platform/windows/foreground.h"
#include "platform/windows/tray_icon.h"
#include "platform/windows/tray_tooltip.h"
#include "platform/launch_prompts.h"
#include "platform/windows/webview2_view.h"
#include "platform/windows/windows_os.h"
#include "core/wide_text.h"
#include "platform/windows/win32_menus.h"

namespace nomlark::platform {
namespace {

// One class each for host windows, the hidden tray window and the message-only window, all
// registered in the constructor.
constexpr wchar_t kWindowClass[] = L"NomlarkWindow";
constexpr wchar_t kTrayClass[] = L"NomlarkTray";
constexpr wchar_t kMessageClass[] = L"NomlarkMessages";

// Messages of the shell's own windows.
constexpr UINT kWorkMessage = WM_APP + 1;    // posted work is waiting
constexpr UINT kReadyMessage = WM_APP + 2;   // the loop is up
constexpr UINT kTrayMessage = WM_APP + 3;    // a tray icon's callback
constexpr UINT kPlacedMessage = WM_APP + 4;  // a window was shown the first time

// Command ids: the application menu's block, then one block per tray.
constexpr unsigned kAppMenuFirstId = 0x1000;
// Tray menus take blocks from 0x8000 up, apart from the application menu's block at 0x1000.
constexpr unsigned kTrayFirstId = 0x8000;
// (0xF000 - 0x8000) / 0x800 = 14 trays, so the last block ends below 0xF000. The tray with icon id
// 2 gets ids 0x9000 to 0x97FF.
constexpr unsigned kMaxTrays = (0xF000 - kTrayFirstId) / kMenuIdBlock;

// One line with no indentation. Invalid UTF-8 is replaced rather than throwing, so a bad payload
// string cannot stop an emit.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A rectangle with right < left or bottom < top gives 0, not a wrapped unsigned size.
PhysicalSize size_of(const RECT& r) {
  return {static_cast<uint32_t>(std::max(0L, r.right - r.left)), static_cast<uint32_t>(std::max(0L, r.bottom - r.top))};
}

}  // namespace

// Everything but `posted` and `ended` is used on the main thread only.
struct Win32Shell::Impl {
  // Owned by `windows` through a unique_ptr, so its address, stored in the HWND's GWLP_USERDATA,
  // stays fixed while the map changes. `impl` lets the static window_proc reach the shell.
  struct Window {
    Impl* impl = nullptr;
    std::string label;
    WindowOptions options;
    HWND hwnd = nullptr;
    std::unique_ptr<WebView> view;
    // Empty when the window asked for no app menu or none has been set. It is this window's own
    // build of app_menu.
    std::optional<Win32Menu> menu_bar;
    // Set when the first kPlacedMessage is handled, so Placed is sent once.
    bool placed = false;
    // The last position reported as Moved, so a WM_MOVE to the same place sends nothing.
    std::optional<PhysicalPos> last_position;
  };

  struct Tray {
    std::string id;
    // Start of this tray's id block. tray_with_icon also uses it to find the tray from its icon
    // id.
    unsigned first_id = 0;
    std::unique_ptr<TrayIcon> icon;
    // Shared with a popup that is open while the menu is replaced.
    std::shared_ptr<Win32Menu> menu;
  };

  Win32ShellOptions options;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  bool com_initialized = false;
  HWND message_window = nullptr;
  HWND tray_window = nullptr;  // a hidden top-level window: the taskbar's messages reach only those
  // The registered "TaskbarCreated" message. It is 0 if registration failed, and tray_proc checks
  // for that.
  UINT taskbar_created = 0;
  IconHandle big_icon;
  IconHandle small_icon;
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::map<std::string, Tray> trays;
  // The last menu given to set_app_menu, rebuilt for each window by install_menu_bar.
  std::optional<Menu> app_menu;
  std::function<void(const std::string&)> menu_handler;
  std::function<bool(const WindowEvent&)> window_handler;
  std::function<void(PageCall, Reply)> page_handler;
  std::function<std::optional<bool>(const std::string&)> menu_check_handler;
  // Moved out and run once, when the loop handles kReadyMessage.
  std::function<Status()> ready;
  // The constructing thread. emit compares against it to decide whether to run now or post itself.
  const std::thread::id main_thread = std::this_thread::get_id();
  bool running = false;
  int exit_code = 0;
  bool restart_requested = false;

  std::mutex mutex;  // guards posted and ended
  std::deque<std::function<void()>> posted;
  bool ended = false;

  void trace(const std::string& what) const {
    if (options.trace) log::host()->info("[shell] {}", what);
  }

  // Looks a window up by its label. Returns null for an unknown label.
  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Linear search. Returns null for a window the shell did not make, such as a web view's child
  // window.
  Window* find(HWND hwnd) {
    for (auto& [_, w] : windows) {
      if (w->hwnd == hwnd) return w.get();
    }
    return nullptr;
  }

  // The host window that has the user's attention: the foreground one, else main.
  Window* active_window() {
    // The root ancestor maps a focused child window, such as the web view's, to its host window.
    // The result is null when neither that window nor "main" exists.
    if (Window* w = find(GetAncestor(GetForegroundWindow(), GA_ROOT))) return w;
    return find("main");
  }

  // False when no handler is set. For CloseRequested a true answer keeps the window open.
  bool send(const WindowEvent& event) { return window_handler && window_handler(event); }

  // Menus

  void run_command(const MenuCommand& command) {
    // Item ids go to menu_handler. Standard actions are carried out here.
    if (const auto* id = std::get_if<std::string>(&command)) {
      trace("menu item " + *id + " chosen");
      if (menu_handler) menu_handler(*id);
      return;
    }
    perform(std::get<Predefined>(command));
  }

  void perform(Predefined kind) {
    // `w` may be null. The About box then has no owner, and the other actions do nothing.
    Window* w = active_window();
    switch (kind) {
      case Predefined::About: {
        const std::wstring title = widen("About " + options.product_name);
        const std::wstring text = widen(options.product_name + "\nVersion " + options.version);
        MessageBoxW(w ? w->hwnd : nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
        return;
      }
      case Predefined::Minimize:
        if (w) ShowWindow(w->hwnd, SW_MINIMIZE);
        return;
      case Predefined::Undo: return edit(w, EditCommand::Undo);
      case Predefined::Redo: return edit(w, EditCommand::Redo);
      case Predefined::Cut: return edit(w, EditCommand::Cut);
      case Predefined::Copy: return edit(w, EditCommand::Copy);
      case Predefined::Paste: return edit(w, EditCommand::Paste);
      case Predefined::SelectAll: return edit(w, EditCommand::SelectAll);
    }
  }

  static void edit(Window* w, EditCommand command) {
    if (w && w->view) w->view->edit(command);
  }

  // With no app_menu set, `built` stays empty and the window's bar is removed.
  Status install_menu_bar(Window& w) {
    if (!w.options.app_menu) return {};
    std::optional<Win32Menu> built;
    if (app_menu) {
      auto menu = Win32Menu::build(*app_menu, Win32Menu::Kind::Bar, kAppMenuFirstId);
      if (!menu) return menu.err();
      built = std::move(*menu);
    }
    // The old bar is detached before it is destroyed with its Win32Menu.
    const PhysicalSize inner = size_of(client_rect(w));
    SetMenu(w.hwnd, built ? built->handle() : nullptr);
    w.menu_bar = std::move(built);
    // The bar takes its height from the window, not from the web view.
    if (inner.width && inner.height) resize_client(w, inner);
    return {};
  }

  static RECT client_rect(const Window& w) {
    RECT r{};
    GetClientRect(w.hwnd, &r);
    return r;
  }

  // Sizes the window so that its client area (the web view) is `size`.
  static void resize_client(Window& w, PhysicalSize size) {
    // Works out the frame from the current outer and client sizes. An outer 1000x700 window with a
    // 984x640 client, asked for 800x600, is set to 816x660. A second pass catches a menu bar whose
    // line count changed.
    for (int attempt = 0; attempt < 2; ++attempt) {
      RECT outer{}, inner{};
      GetWindowRect(w.hwnd, &outer);
      GetClientRect(w.hwnd, &inner);
      const auto now = size_of(inner);
      if (now == size) return;
      // A menu bar that wraps at the new width changes the frame: measured again once.
      const LONG width = (outer.right - outer.left) - static_cast<LONG>(now.width) + static_cast<LONG>(size.width);
      const LONG height = (outer.bottom - outer.top) - static_cast<LONG>(now.height) + static_cast<LONG>(size.height);
      SetWindowPos(w.hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }

  void show_tray_menu(Tray& tray, POINT at) {
    // A copy of the shared_ptr, so a set_tray_menu during the modal TrackPopupMenuEx cannot
    // destroy the menu being shown.
    std::shared_ptr<Win32Menu> menu = tray.menu;
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(tray_window);
    trace("tray " + tray.id + " menu opened");
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND. TPM_NONOTIFY suppresses
    // the menu's notification messages. Alignment follows the system's drop alignment.
    const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                       (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
    const auto chosen = static_cast<unsigned>(TrackPopupMenuEx(menu->handle(), flags, at.x, at.y, tray_window, nullptr));
    PostMessageW(tray_window, WM_NULL, 0, 0);
    // 0 means the menu was dismissed. The id is resolved in the copy that was shown, not in a menu
    // set meanwhile.
    if (const MenuCommand* command = chosen ? menu->command(chosen) : nullptr) run_command(*command);
  }

  // Blocks of different trays do not overlap, so at most one tray knows the id.
  Tray* tray_with_command(unsigned id) {
    for (auto& [_, tray] : trays) {
      if (tray.menu->command(id)) return &tray;
    }
    return nullptr;
  }

  // Inverts first_id = kTrayFirstId + icon_id * kMenuIdBlock. Icon id 1 matches first_id 0x8800.
  Tray* tray_with_icon(unsigned icon_id) {
    for (auto& [_, tray] : trays) {
      if (tray.first_id == kTrayFirstId + icon_id * kMenuIdBlock) return &tray;
    }
    return nullptr;
  }

  // Page calls

  void handle_message(const std::string& label, const WebMessage& message) {
    // The sender is judged before the message is read: only top frames post
    // here, and the page must be on the window's origin. A page elsewhere
    // gets no reply; the view runs no script of the host's in it anyway.
    const Window* w = find(label);
    if (!w) return;
    // The window's configured url and the message's source url go to check_page_sender; a refusal
    // is only logged.
    if (auto sender = check_page_sender(w->options.url, message.source_url); !sender) {
      log::host()->warn("[shell] {} refused a host call from {}", label, message.source_url);
      return;
    }
    // The bridge turns the raw message into an id and a PageCall, or an error text.
    auto decoded = options.bridge.decode(message, label);
    if (!decoded) {
      log::host()->warn("[shell] {} posted a {}", label, decoded.error());
      // Without an id there is no promise to reject.
      if (auto id = options.bridge.id_of ? options.bridge.id_of(message) : std::nullopt) {
        reply_to(label, *id, Err{decoded.error()});
      }
      return;
    }
    const std::uint64_t id = decoded->id;
    // Captures the label and id by value, so it may be called later and from any thread. reply_to
    // posts the work to the main thread.
    Reply answer = [impl = this, label, id](Result<Json> result) { impl->reply_to(label, id, result); };
    PageCall call = std::move(decoded->call);
    // With no handler set, every call is answered with an error.
    if (page_handler) page_handler(std::move(call), std::move(answer));
    else answer(Err{"Command " + call.command + " not allowed by ACL"});
  }

  // A window program started from Explorer has no console to show its log
  // in: why start-up failed (a missing web view runtime, say) goes to a
  // message box there instead.
  void tell_user(const std::string& why) const {
    // A valid standard-error handle means there is a console to read the log in, so no box is
    // shown.
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    if (console != nullptr && console != INVALID_HANDLE_VALUE) return;
    // Without the web view runtime the way on is its download page, one
    // button away rather than an address to copy.
    if (why.find(kWebView2DownloadPage) != std::string::npos) {
      const auto open = make_launch_prompts()->ask(Question{
          .title = options.product_name,
          .message = "The Microsoft Edge WebView2 Runtime is missing",
          .detail = why,
          .accept = "Open the Download Page",
          .decline = "Close",
      });
      // No answer from the prompt counts as declining.
      if (open.value_or(false)) {
        if (auto opened = WindowsOs().open_url(kWebView2DownloadPage); !opened)
          log::host()->error("[shell] the download page could not be opened: {}", opened.error());
      }
      return;
    }
    MessageBoxW(nullptr, widen(why).c_str(), widen(options.product_name).c_str(), MB_OK | MB_ICONERROR);
  }

  // Replies come from any thread; the web view is touched on the main thread only.
  void reply_to(const std::string& label, std::uint64_t id, const Result<Json>& answer) {
    // The reply script is built on the calling thread. The window is looked up by label when the
    // work runs, so a window closed meanwhile gets nothing.
    post_work([impl = this, label, script = options.bridge.reply(id, answer)] {
      if (Window* w = impl->find(label); w && w->view) w->view->run_script(script);
    });
  }

  // The posted-work queue

  bool post_work(std::function<void()> work) {
    bool first = false;
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      first = posted.empty();
      posted.push_back(std::move(work));
    }
    // One message wakes the loop for everything queued until it runs.
    if (first) PostMessageW(message_window, kWorkMessage, 0, 0);
    return true;
  }

  // The queue is swapped out under the lock and run outside it. Work that posts more work then
  // finds the queue empty and posts a new wake-up for the next batch.
  void run_posted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(posted);
    }
    for (auto& work : batch) work();
  }

  // The code is kept for run to return. PostQuitMessage ends GetMessageW's loop.
  void quit(int code) {
    exit_code = code;
    PostQuitMessage(code);
  }

  // Window procedures

  static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The Impl pointer arrives as the creation parameter. Messages before WM_NCCREATE find no
    // pointer and go to DefWindowProcW.
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    } else if (impl && msg == kWorkMessage) {
      impl->run_posted();
      return 0;
    } else if (impl && msg == kReadyMessage) {
      // Moved out so it runs once. A failing start is shown to the user and ends the loop with
      // code 1.
      auto ready = std::move(impl->ready);
      if (ready) {
        if (auto status = ready(); !status) {
          impl->tell_user(status.error());
          impl->quit(1);
        }
      }
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Receives the tray icons' callbacks, commands from tray menus and Explorer's restart notice.
  static LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (!impl) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == kTrayMessage) {
      // Version 4: the event in the low word, the icon in the high word, the
      // anchor point in wParam.
      const UINT event = LOWORD(lp);
      // A right click (WM_CONTEXTMENU), a left click (NIN_SELECT) or the keyboard (NIN_KEYSELECT)
      // opens the menu at the point in wParam.
      if (event == WM_CONTEXTMENU || event == NIN_SELECT || event == NIN_KEYSELECT) {
        if (Tray* tray = impl->tray_with_icon(HIWORD(lp))) impl->show_tray_menu(*tray, {GET_X_LPARAM(wp), GET_Y_LPARAM(wp)});
      }
      return 0;
    }
    if (msg == WM_COMMAND) {
      const unsigned id = LOWORD(wp);
      // tray_with_command found the id in this tray's menu, so command(id) is not null here.
      if (Tray* tray = impl->tray_with_command(id)) impl->run_command(*tray->menu->command(id));
      return 0;
    }
    // Checked for nonzero: a failed registration gives 0, which would otherwise match WM_NULL.
    if (impl->taskbar_created && msg == impl->taskbar_created) {
      // Explorer started again: its notification area is empty.
      for (auto& [id, tray] : impl->trays) {
        tray.icon->add();
        impl->trace("tray " + id + " added again");
      }
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The Window's hwnd is set on WM_NCCREATE, so create_window can tell a failed creation from a
    // null hwnd.
    auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
      w = reinterpret_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      w->hwnd = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
    Impl* impl = w->impl;
    switch (msg) {
      // A minimized window keeps the view's last bounds and hides it. Otherwise the view fills the
      // client area and shows only while the window is visible.
      case WM_SIZE:
        if (w->view) {
          if (wp != SIZE_MINIMIZED) w->view->set_bounds(client_rect(*w));
          w->view->set_visible(wp != SIZE_MINIMIZED && IsWindowVisible(hwnd));
        }
        return 0;
      case WM_SHOWWINDOW:
        if (w->view) w->view->set_visible(wp && !IsIconic(hwnd));
        break;
      // Moves while hidden update nothing, so the first Moved comes after the window is shown.
      case WM_MOVE: {
        if (w->view) w->view->parent_moved();
        RECT r{};
        GetWindowRect(hwnd, &r);
        const PhysicalPos pos{r.left, r.top};
        if (w->last_position != pos && IsWindowVisible(hwnd)) {
          w->last_position = pos;
          impl->trace("window " + w->label + " moved to " + std::to_string(pos.x) + "," + std::to_string(pos.y));
          impl->send({w->label, Moved{pos}});
        }
        return 0;
      }
      case WM_GETMINMAXINFO: {
        // Only for windows with a min_size. The logical minimum client size becomes physical
        // pixels at this window's DPI, then the outer size for the current style and menu bar.
        if (!w->options.min_size) break;
        const unsigned dpi = dpi_of_window(hwnd);
        const RECT client{0, 0, logical_to_physical(w->options.min_size->first, dpi),
                          logical_to_physical(w->options.min_size->second, dpi)};
        const RECT outer = outer_rect_for_client(client, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
                                                 GetMenu(hwnd) != nullptr, dpi);
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = {outer.right - outer.left, outer.bottom - outer.top};
        return 0;
      }
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // A new DPI at the same place moves nothing, yet the view's popups are
        // placed in its old pixels.
        if (w->view) w->view->parent_moved();
        return 0;
      }
      case WM_WINDOWPOSCHANGING:
        // A z-order change on an always-on-bottom window is redirected to the bottom. Moves and
        // sizes without a z-order change pass through.
        if (w->options.always_on_bottom) {
          auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
          if (!(pos->flags & SWP_NOZORDER)) pos->hwndInsertAfter = HWND_BOTTOM;
        }
        break;
      case WM_ERASEBKGND:
        // Returning 1 reports the background as erased without painting, so the extended frame
        // shows through.
        if (w->options.transparent) return 1;
        break;
      case WM_SETFOCUS:
        if (w->view) w->view->focus();
        return 0;
      case WM_INITMENUPOPUP:
        // A check item's mark is the system's answer as its menu opens.
        if (w->menu_bar && impl->menu_check_handler) {
          for (const auto& [id, on] :
               w->menu_bar->refresh_marks(reinterpret_cast<HMENU>(wp), impl->menu_check_handler)) {
            impl->trace("menu item " + id + (on ? " checked" : " unchecked"));
          }
        }
        break;
      case WM_COMMAND:
        // HIWORD is 0 for a menu and 1 for an accelerator, including those posted by shortcut.
        // Control notifications fall through to DefWindowProcW.
        if (w->menu_bar && HIWORD(wp) <= 1) {
          if (const MenuCommand* command = w->menu_bar->command(LOWORD(wp))) impl->run_command(*command);
          return 0;
        }
        break;
      case kPlacedMessage:
        // Handles the kPlacedMessage posted by create_window: records the first position and
        // reports Placed once.
        if (!w->placed) {
          w->placed = true;
          RECT r{};
          GetWindowRect(hwnd, &r);
          w->last_position = PhysicalPos{r.left, r.top};
          impl->trace("window " + w->label + " framed");
          impl->send({w->label, Placed{}});
        }
        return 0;
      case WM_CLOSE:
        // A true answer from the window-event handler keeps the window open.
        if (impl->send({w->label, CloseRequested{}})) return 0;
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        // The bar is destroyed with its Win32Menu, not with the window.
        SetMenu(hwnd, nullptr);
        return 0;
      case WM_NCDESTROY: {
        // Cleared first so messages after this reach no freed Window. The label is copied because
        // erasing destroys the Window, and with it w->label.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        impl->trace("window " + w->label + " closed");
        const std::string label = w->label;
        // Erasing destroys the Window with its view and menu bar.
        impl->windows.erase(label);
        return DefWindowProcW(hwnd, msg, wp, lp);
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // A key that the web view of window `label` took before the message loop
  // could: a shortcut when the menu bar's table has it with the modifiers
  // held now. The keyboard state is read as it is on the device, since the
  // key went to the web view's process and not through this thread's queue.
  bool shortcut(const std::string& label, UINT key) {
    // Example: Ctrl+S held over the view, with an entry for 'S' marked FVIRTKEY|FCONTROL, matches.
    // WM_COMMAND is then posted with HIWORD 1, as an accelerator would send it. Only the four
    // modifier flags are compared, so extra entry flags do not matter.
    Window* w = find(label);
    if (!w || !w->menu_bar || !w->menu_bar->accelerators()) return false;
    const auto held = [](int modifier) { return (GetAsyncKeyState(modifier) & 0x8000) != 0; };
    const BYTE modifiers = static_cast<BYTE>(FVIRTKEY | (held(VK_CONTROL) ? FCONTROL : 0) |
                                             (held(VK_SHIFT) ? FSHIFT : 0) | (held(VK_MENU) ? FALT : 0));
    HACCEL table = w->menu_bar->accelerators();
    // A call with a null buffer returns the entry count. The second call fills the entries.
    std::vector<ACCEL> entries(static_cast<std::size_t>(CopyAcceleratorTableW(table, nullptr, 0)));
    CopyAcceleratorTableW(table, entries.data(), static_cast<int>(entries.size()));
    for (const ACCEL& entry : entries) {
      if (entry.key != key || (entry.fVirt & (FVIRTKEY | FCONTROL | FSHIFT | FALT)) != modifiers) continue;
      PostMessageW(w->hwnd, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
      return true;
    }
    return false;
  }

  bool translate_accelerator(MSG& msg) {
    // Only messages of a host window or its descendants use that window's table.
    // TranslateAcceleratorW sends the WM_COMMAND to the host window itself.
    if (!msg.hwnd) return false;
    Window* w = find(GetAncestor(msg.hwnd, GA_ROOT));
    if (!w || !w->menu_bar || !w->menu_bar->accelerators()) return false;
    return TranslateAcceleratorW(w->hwnd, w->menu_bar->accelerators(), &msg) != 0;
  }
};

Win32Shell::Win32Shell(Win32ShellOptions options) : impl_(std::make_unique<Impl>()) {
  // Before the first window: every window is made at its monitor's DPI.
  enable_per_monitor_dpi();
  // Recorded so the destructor uninitializes COM only when this call succeeded.
  impl_->com_initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  impl_->options = std::move(options);
  Impl& impl = *impl_;

  impl.big_icon = app_icon(impl.instance, GetSystemMetrics(SM_CXICON));
  impl.small_icon = app_icon(impl.instance, GetSystemMetrics(SM_CXSMICON));

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = Impl::window_proc;
  window_class.hInstance = impl.instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = impl.big_icon.get();
  window_class.hIconSm = impl.small_icon.get();
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);

  WNDCLASSEXW tray_class{};
  tray_class.cbSize = sizeof tray_class;
  tray_class.lpfnWndProc = Impl::tray_proc;
  tray_class.hInstance = impl.instance;
  tray_class.lpszClassName = kTrayClass;
  RegisterClassExW(&tray_class);

  WNDCLASSEXW message_class{};
  message_class.cbSize = sizeof message_class;
  message_class.lpfnWndProc = Impl::message_proc;
  message_class.hInstance = impl.instance;
  message_class.lpszClassName = kMessageClass;
  RegisterClassExW(&message_class);

  // A message-only window (HWND_MESSAGE). &impl reaches message_proc on WM_NCCREATE.
  impl.message_window =
      CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, impl.instance, &impl);
  const std::wstring product = widen(impl.options.product_name);
  // Never shown. A WS_EX_TOOLWINDOW popup that serves as the tray icons' callback window and as
  // owner of their menus.
  impl.tray_window =
      CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, product.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, impl.instance, &impl);
  impl.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
}

Win32Shell::~Win32Shell() {
  // Clearing the userdata first keeps WM_NCDESTROY from erasing entries of the map being iterated.
  // The view goes before its window, and the bar is detached so DestroyWindow leaves it to its
  // Win32Menu.
  for (auto& [_, w] : impl_->windows) {
    SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
    w->view.reset();
    SetMenu(w->hwnd, nullptr);
    DestroyWindow(w->hwnd);
  }
  impl_->windows.clear();
  impl_->trays.clear();
  if (impl_->tray_window) DestroyWindow(impl_->tray_window);
  if (impl_->message_window) DestroyWindow(impl_->message_window);
  if (impl_->com_initialized) CoUninitialize();
}

Status Win32Shell::create_window(const WindowOptions& o) {
  if (impl_->find(o.label)) return Err{"a window with label `" + o.label + "` already exists"};
  auto owned = std::make_unique<Impl::Window>();
  // Kept to check, after the web view is made, that the table still holds this same window and not
  // one made again under the label.
  const Impl::Window* const made = owned.get();
  Impl::Window& w = *owned;
  w.impl = impl_.get();
  w.label = o.label;
  w.options = o;

  // WS_CLIPCHILDREN keeps the frame from painting over the web view's child window.
  DWORD style = WS_CLIPCHILDREN;
  if (o.decorations) {
    style |= WS_OVERLAPPEDWINDOW;
    if (!o.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  } else {
    style |= WS_POPUP;
  }
  DWORD ex_style = 0;
  // A tool window stays out of the taskbar and of Alt+Tab. A window made
  // without focus is only shown without it: the user can still click into it.
  if (o.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;

  // In the table first, so that events sent while the window is made find it.
  impl_->windows.emplace(o.label, std::move(owned));
  const auto forget = [&](const std::string& why) -> Status {
    if (w.hwnd) {
      SetWindowLongPtrW(w.hwnd, GWLP_USERDATA, 0);
      SetMenu(w.hwnd, nullptr);
      DestroyWindow(w.hwnd);
    }
    impl_->windows.erase(o.label);
    return Err{why};
  };

  const std::wstring title = widen(o.title);
  // Decorated windows get the system's default place; undecorated ones start at 0,0.
  const int origin = o.decorations ? CW_USEDEFAULT : 0;
  CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, origin, origin, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                  nullptr, impl_->instance, &w);
  if (!w.hwnd) return forget("the window could not be created (error " + std::to_string(GetLastError()) + ")");

  if (auto bar = impl_->install_menu_bar(w); !bar) return forget(bar.error());
  // Sizes are logical: the window's monitor decides its physical pixels.
  const unsigned dpi = dpi_of_window(w.hwnd);
  const PhysicalSize inner{static_cast<uint32_t>(logical_to_physical(o.width, dpi)),
                           static_cast<uint32_t>(logical_to_physical(o.height, dpi))};
  const RECT outer = outer_rect_for_client(RECT{0, 0, static_cast<LONG>(inner.width), static_cast<LONG>(inner.height)},
                                           style, ex_style, GetMenu(w.hwnd) != nullptr, dpi);
  SetWindowPos(w.hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Impl::resize_client(w, inner);

  if (o.transparent) {
    // The frame extended over the whole client area lets what the web view
    // leaves unpainted show the desktop through.
    const MARGINS everywhere{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(w.hwnd, &everywhere);
  }

  WebViewOptions view_options{o.label, o.url, o.user_agent, o.init_scripts, o.transparent};
  // The bridge script is added after the caller's own scripts.
  view_options.init_scripts.push_back(impl_->options.bridge.script());
  Impl* impl = impl_.get();
  auto view = impl_->options.web_views->create(
      w.hwnd, view_options,
      WebViewEvents{
          .on_message = [impl, label = o.label](WebMessage message) { impl->handle_message(label, message); },
          .on_failure = [label = o.label](const std::string& why) {
            log::host()->error("[shell] the web view of {} failed: {}", label, why);
          },
          .on_shortcut = [impl, label = o.label](UINT key) { return impl->shortcut(label, key); },
          // Outside the web view's event: the handler may start a browser.
          .on_navigation_refused =
              [impl, label = o.label](const std::string& url) {
                impl->trace("window " + label + " stays on its origin: navigation to " + url + " refused");
                // Posted, so the window event handler runs from the loop rather than inside the
                // web view's callback.
                impl->post_work([impl, label, url] { impl->send({label, NavigationRefused{url}}); });
              },
          // The Edit menu of the app menu the shell was last given, in every window.
          .field_menu_labels = [impl] { return edit_labels(impl->app_menu); },
      });
  if (!view) return forget(view.error());
  // Making the view may pump messages, and a close among them destroys the
  // window and takes it out of the table.
  if (impl_->find(o.label) != made) return Err{"window `" + o.label + "` was closed while its web view was made"};
  w.view = std::move(*view);
  w.view->set_bounds(Impl::client_rect(w));

  if (o.visible) {
    // o.focused picks between showing activated and showing without activation.
    ShowWindow(w.hwnd, o.focused ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  } else {
    // Its page learns that it is out of sight until the window is shown.
    w.view->set_visible(false);
  }
  // Pushed to the bottom now. WM_WINDOWPOSCHANGING keeps it there after.
  if (o.always_on_bottom) SetWindowPos(w.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (o.focused && o.visible) SetForegroundWindow(w.hwnd);
  // Placed once the loop has handled what showing the window queued.
  PostMessageW(w.hwnd, kPlacedMessage, 0, 0);
  impl_->trace("window " + o.label + " created: " + o.url + " " + std::to_string(static_cast<int>(o.width)) + "x" +
               std::to_string(static_cast<int>(o.height)) + (o.visible ? "" : " hidden"));
  return {};
}

bool Win32Shell::has_window(const std::string& label) { return impl_->find(label) != nullptr; }

Status Win32Shell::show(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  // A minimized window is restored: shown, it would stay in the taskbar.
  ShowWindow(w->hwnd, IsIconic(w->hwnd) ? SW_RESTORE : w->options.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
  impl_->trace("window " + label + " shown");
  return {};
}

Status Win32Shell::hide(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  ShowWindow(w->hwnd, SW_HIDE);
  impl_->trace("window " + label + " hidden");
  return {};
}

Status Win32Shell::focus(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
  // A minimized window is restored first, so it is raised in its normal place.
  bring_to_front(w->hwnd);
  if (w->view) w->view->focus();
  impl_->trace("window " + label + " focused");
  return {};
}

Status Win32Shell::minimize(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  ShowWindow(w->hwnd, SW_MINIMIZE);
  impl_->trace("window " + label + " minimized");
  return {};
}

Status Win32Shell::close(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  // Sent, not posted: the close handler runs now and may keep the window open, and the window may
  // be gone when this returns.
  SendMessageW(w->hwnd, WM_CLOSE, 0, 0);
  return {};
}

Status Win32Shell::restore(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
  impl_->trace("window " + label + " restored");
  return {};
}

// The size is in physical pixels, unlike the logical width and height of create_window.
Status Win32Shell::set_inner_size(const std::string& label, PhysicalSize size) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  Impl::resize_client(*w, size);
  impl_->trace("window " + label + " resized to " + std::to_string(size.width) + "x" + std::to_string(size.height));
  return {};
}

Status Win32Shell::set_outer_position(const std::string& label, PhysicalPos pos) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  if (!SetWindowPos(w->hwnd, nullptr, pos.x, pos.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return Err{"the window could not be moved (error " + std::to_string(GetLastError()) + ")"};
  impl_->trace("window " + label + " placed at " + std::to_string(pos.x) + "," + std::to_string(pos.y));
  return {};
}

Result<PhysicalSize> Win32Shell::inner_size(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  return size_of(Impl::client_rect(*w));
}

Result<PhysicalSize> Win32Shell::outer_size(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  RECT r{};
  GetWindowRect(w->hwnd, &r);
  return size_of(r);
}

Result<PhysicalPos> Win32Shell::outer_position(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  RECT r{};
  GetWindowRect(w->hwnd, &r);
  return PhysicalPos{r.left, r.top};
}

Result<std::optional<Monitor>> Win32Shell::current_monitor(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  // The nearest monitor, even when the window lies off every screen. An empty optional means its
  // information could not be read.
  HMONITOR monitor = MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::optional<Monitor>{};
  return std::optional<Monitor>{Monitor{{info.rcMonitor.left, info.rcMonitor.top},
                                        size_of(info.rcMonitor),
                                        {info.rcWork.left, info.rcWork.top},
                                        size_of(info.rcWork),
                                        scale_factor(dpi_of_monitor(monitor))}};
}

Status Win32Shell::start_dragging(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return Err{"window not found"};
  // The move loop starts from the loop, not inside the web view's message
  // callback that asked for it.
  ReleaseCapture();
  // A click on the caption is simulated for the window, which starts the system's move loop.
  PostMessageW(w->hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  impl_->trace("window " + label + " dragging");
  return {};
}

Status Win32Shell::set_app_menu(const Menu& menu) {
  // Built once here so that a faulty menu fails the call before any window changes.
  auto built = Win32Menu::build(menu, Win32Menu::Kind::Bar, kAppMenuFirstId);
  if (!built) return built.err();
  impl_->app_menu = menu;
  for (auto& [_, w] : impl_->windows) {
    // Stops at the first window that fails, with the windows before it already showing the new
    // menu.
    if (auto installed = impl_->install_menu_bar(*w); !installed) return installed;
  }
  impl_->trace("application menu set: " + built->command_ids());
  return {};
}

Status Win32Shell::create_tray(const std::string& id, const Menu& menu) {
  if (impl_->trays.count(id)) return Err{"a tray with id `" + id + "` already exists"};
  // The icon id is the count of trays so far; it picks the id block and names the icon for
  // tray_proc.
  const auto icon_id = static_cast<unsigned>(impl_->trays.size());
  if (icon_id >= kMaxTrays) return Err{"too many trays"};
  const unsigned first_id = kTrayFirstId + icon_id * kMenuIdBlock;
  auto built = Win32Menu::build(menu, Win32Menu::Kind::Popup, first_id);
  if (!built) return built.err();
  Impl::Tray tray;
  tray.id = id;
  tray.first_id = first_id;
  tray.menu = std::make_shared<Win32Menu>(std::move(*built));
  tray.icon = std::make_unique<TrayIcon>(impl_->tray_window, icon_id, kTrayMessage);
  tray.icon->set_icon(impl_->small_icon.get());
  // A tray whose icon could not be added is still kept. The TaskbarCreated handler adds it again.
  const bool shown = tray.icon->add();
  impl_->trace("tray " + id + " created" + (shown ? "" : " but not shown") + ": " + tray.menu->command_ids());
  impl_->trays.emplace(id, std::move(tray));
  return {};
}

bool Win32Shell::has_tray(const std::string& id) { return impl_->trays.count(id) > 0; }

bool Win32Shell::tray_visible(const std::string& id) {
  auto it = impl_->trays.find(id);
  return it != impl_->trays.end() && it->second.icon->added();
}

Status Win32Shell::set_tray_menu(const std::string& id, const Menu& menu) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return Err{"tray not found"};
  // Rebuilt in the tray's own block, so ids do not move. A popup open right now keeps the menu it
  // holds.
  auto built = Win32Menu::build(menu, Win32Menu::Kind::Popup, it->second.first_id);
  if (!built) return built.err();
  it->second.menu = std::make_shared<Win32Menu>(std::move(*built));
  impl_->trace("tray " + id + " menu set: " + it->second.menu->command_ids());
  return {};
}

Status Win32Shell::set_tray_tooltip(const std::string& id, const std::string& text) {
  auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return Err{"tray not found"};
  it->second.icon->set_tooltip(tray_tooltip_text(text));
  impl_->trace("tray " + id + " tooltip: " + text);
  return {};
}

Status Win32Shell::emit(const std::string& event, const Json& payload, const std::optional<std::string>& label) {
  // Off the main thread the call posts itself and returns at once. The outcome of the posted emit
  // is not reported.
  if (std::this_thread::get_id() != impl_->main_thread) {
    // Web views are touched on the main thread only.
    if (!post([this, event, payload, label] { (void)emit(event, payload, label); }))
      return Err{"the event loop is gone"};
    return {};
  }
  {
    std::lock_guard lock(impl_->mutex);
    // After run ends, emitting fails even on the main thread.
    if (impl_->ended) return Err{"the event loop is gone"};
  }
  // The event name is encoded as a JSON string, as the payload is as JSON, before both go into the
  // script.
  const std::string script = emit_script(dump(Json(event)), dump(payload));
  for (auto& [window_label, w] : impl_->windows) {
    // With a label, only that window gets the script; without one, every window with a view does.
    if (label && *label != window_label) continue;
    if (w->view) w->view->run_script(script);
  }
  impl_->trace("event " + event + " emitted to " + label.value_or("all windows"));
  return {};
}

void Win32Shell::on_menu(std::function<void(const std::string&)> handler) { impl_->menu_handler = std::move(handler); }
void Win32Shell::on_window_event(std::function<bool(const WindowEvent&)> handler) {
  impl_->window_handler = std::move(handler);
}
void Win32Shell::on_page_call(std::function<void(PageCall, Reply)> handler) { impl_->page_handler = std::move(handler); }
void Win32Shell::on_menu_check(std::function<std::optional<bool>(const std::string&)> handler) {
  impl_->menu_check_handler = std::move(handler);
}

int Win32Shell::run(std::function<Status()> ready) {
  impl_->ready = std::move(ready);
  // Posted before the loop starts, so ready runs on the loop's first dispatch, after every earlier
  // queued message.
  PostMessageW(impl_->message_window, kReadyMessage, 0, 0);
  impl_->running = true;
  MSG msg{};
  // Ends on WM_QUIT (0) and on an error (-1). The accelerator check comes before TranslateMessage
  // so a matched key produces no character.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (impl_->translate_accelerator(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  impl_->running = false;
  {
    std::lock_guard lock(impl_->mutex);
    // From here post_work refuses work and what was queued is dropped.
    impl_->ended = true;
    impl_->posted.clear();
  }
  // The icons are taken out of the notification area when the loop ends.
  for (auto& [_, tray] : impl_->trays) tray.icon->remove();
  if (impl_->restart_requested) {
    wchar_t exe[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    std::wstring command_line = L"\"" + std::wstring(exe, n) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // n equal to the buffer size means the path was cut off, and then no process is started. The
    // path is quoted in the command line in case it holds spaces.
    if (n > 0 && n < std::size(exe) &&
        CreateProcessW(exe, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      log::host()->error("failed to restart");
    }
  }
  return impl_->exit_code;
}

bool Win32Shell::post(std::function<void()> work) { return impl_->post_work(std::move(work)); }

Status Win32Shell::exit(int code) {
  // exit before run, or after it returned, fails rather than posting a WM_QUIT for a later loop.
  if (!impl_->running) return Err{"the event loop is not running"};
  impl_->quit(code);
  return {};
}

void Win32Shell::restart() {
  // Called before run, this only sets the flag: the new process starts after run's loop ends.
  impl_->restart_requested = true;
  if (impl_->running) impl_->quit(0);
}

}  // namespace nomlark::platform
