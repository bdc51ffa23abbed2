#include "platform/windows/webview2_view.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bridge/permission_rule.h"
#include "platform/bridge/webview2_bridge.h"
#include "platform/process_end_guard.h"
#include "core/running_executable.h"
#include "core/url.h"
#include "core/wide_text.h"

namespace nomlark::platform {

const char* const kWebView2DownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";
const char* const kMissingRuntimeMessage =
    "The Microsoft Edge WebView2 Runtime is not installed, and this app shows its windows with it. Install the "
    "Evergreen WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/ and start the app "
    "again.";

namespace {

using Microsoft::WRL::ComPtr;

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// A string that WebView2 allocated for the caller, freed with the COM allocator.
std::string take_string(LPWSTR text) {
  std::string utf8 = text ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return utf8;
}

// A COM object for one of WebView2's handler interfaces, each of which has
// a single Invoke method, calling a function. Mingw-w64 has no WRL Callback.
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class Owner, class... Args>
class Callback<Interface, HRESULT (Owner::*)(Args...)> final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;  // a COM object ends with its last reference
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  const IID& iid_;
  std::function<HRESULT(Args...)> function_;
};

template <class Interface, class Function>
ComPtr<Interface> callback(const IID& iid, Function function) {
  ComPtr<Interface> handler;
  // COM objects are reference counted, not owned: the pointer takes the
  // object's first reference.
  handler.Attach(new Callback<Interface>(iid, std::move(function)));
  return handler;
}

#define NOMLARK_CALLBACK(Interface, ...) callback<Interface>(IID_##Interface, __VA_ARGS__)

// Another interface of a WebView2 object, which a runtime older than the SDK
// may not offer. Mingw-w64's ComPtr::As needs __uuidof, which its compilers lack.
template <class Interface>
struct InterfaceId;
#define NOMLARK_INTERFACE_ID(Interface) \
  template <>                             \
  struct InterfaceId<Interface> {         \
    static const IID& get() { return IID_##Interface; } \
  };
NOMLARK_INTERFACE_ID(ICoreWebView2_4)
NOMLARK_INTERFACE_ID(ICoreWebView2_11)
NOMLARK_INTERFACE_ID(ICoreWebView2Settings2)
NOMLARK_INTERFACE_ID(ICoreWebView2Settings3)
NOMLARK_INTERFACE_ID(ICoreWebView2Settings4)
NOMLARK_INTERFACE_ID(ICoreWebView2Settings5)
NOMLARK_INTERFACE_ID(ICoreWebView2Settings6)
NOMLARK_INTERFACE_ID(ICoreWebView2Controller2)
NOMLARK_INTERFACE_ID(ICoreWebView2Environment9)
#undef NOMLARK_INTERFACE_ID

template <class Interface>
HRESULT query(IUnknown* object, ComPtr<Interface>& out) {
  return object->QueryInterface(InterfaceId<Interface>::get(), reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
}

// The edit items act as their keyboard shortcuts do: WebView2 refuses
// document.execCommand('paste') from a host script, and cut and copy without
// a user gesture, but a key pressed in the page is the user's own.
struct EditKey {
  UINT key;
  const char* command;
};

EditKey edit_key(EditCommand command) {
  switch (command) {
    case EditCommand::Undo: return {'Z', "undo"};
    case EditCommand::Redo: return {'Y', "redo"};
    case EditCommand::Cut: return {'X', "cut"};
    case EditCommand::Copy: return {'C', "copy"};
    case EditCommand::Paste: return {'V', "paste"};
    case EditCommand::SelectAll: return {'A', "selectAll"};
  }
  return {'A', "selectAll"};
}

// A DevTools key event of Ctrl with the key, down (with its edit command) or up.
std::string edit_key_event(EditCommand command, bool down) {
  const EditKey key = edit_key(command);
  const char letter = static_cast<char>(key.key);
  const char lower = static_cast<char>(letter - 'A' + 'a');
  std::string event = std::string("{\"type\":\"") + (down ? "rawKeyDown" : "keyUp") +
                      "\",\"modifiers\":2,\"windowsVirtualKeyCode\":" + std::to_string(key.key) +
                      ",\"code\":\"Key" + letter + "\",\"key\":\"" + lower + "\"";
  if (down) event += std::string(",\"commands\":[\"") + key.command + "\"]";
  return event + "}";
}

// The items of the browser's own menu, by their names, as the shared rule
// tells them apart: in an editable field it keeps the edit items and the
// emoji picker where Windows offers one; everything else (Back, Reload, Save
// as, Print, Inspect, and Undo and Redo, which the app menu has) is a
// browser's, not an app's.
EngineItem menu_item_kind(std::string_view name) {
  if (name == "cut") return EngineItem::Cut;
  if (name == "copy") return EngineItem::Copy;
  if (name == "paste") return EngineItem::Paste;
  if (name == "selectAll") return EngineItem::SelectAll;
  if (name == "emoji") return EngineItem::InsertEmoji;
  if (name == "separator") return EngineItem::Separator;
  return EngineItem::Other;
}

// What an item of ours does in place of the browser's, whose text cannot be
// changed; none for an item the browser keeps (the emoji picker: no call of
// the host opens the system's emoji panel).
std::optional<EditCommand> edit_command(EngineItem item) {
  switch (item) {
    case EngineItem::Cut: return EditCommand::Cut;
    case EngineItem::Copy: return EditCommand::Copy;
    case EngineItem::Paste: return EditCommand::Paste;
    case EngineItem::SelectAll: return EditCommand::SelectAll;
    default: return std::nullopt;
  }
}

// What a window shows instead of a page whose web view could not be made.
std::string unavailable_text(const std::string& why) {
  return "This window could not be shown: its web view did not start (" + why +
         "). Quit the app from its tray icon and start it again; if this keeps happening, restart Windows or "
         "repair the Microsoft Edge WebView2 Runtime.";
}

// Tries of an environment or a view before the window shows why it has no
// page: a host started while the previous one's browser processes are still
// ending (as after a self-update) fails for a moment.
constexpr int kMaxTries = 4;
constexpr UINT kRetryDelayMs[kMaxTries] = {250, 500, 1000, 2000};

struct Runtime;
struct ViewState;

// The view's page could not be opened: its controller is let go and made
// again, a few times.
void open_failed(const std::shared_ptr<ViewState>& state, const std::string& why);

// Presses the edit command's keys in the view's page.
void run_edit(const std::shared_ptr<ViewState>& state, EditCommand command);

// Shows the menu of a right-click: see the rule.
void show_context_menu(const std::weak_ptr<ViewState>& self, ICoreWebView2ContextMenuRequestedEventArgs* args);

// One view's state, shared with the handlers WebView2 calls back: they hold
// it weakly, so a handler that arrives after its view is gone does nothing.
struct ViewState {
  std::weak_ptr<Runtime> runtime;
  HWND parent = nullptr;
  WebViewOptions options;
  WebViewEvents events;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> script_done;
  std::optional<RECT> bounds;
  // Scripts wait for the app's page: until its document exists, ExecuteScript
  // would run in the view's first document (about:blank) and be lost.
  std::vector<std::string> queued_scripts;
  bool page_exists = false;
  int generation = 0;        // of the controller: handlers of an older one do nothing
  bool focus_wanted = false;
  bool visible = true;
  int tries = 0;             // of the controller, since it was last made
  HWND message = nullptr;    // why there is no page, once the tries are over
  // Ends and hangs of the page's process alike: a page that keeps ending or
  // hanging is left as it is rather than loaded again and again.
  ProcessEndGuard end_guard;
  bool hang_reported = false;
  bool renewing = false;  // a new controller is on its way

  ~ViewState() { drop(); }

  // Lets go of the controller and its page (its handlers go with it).
  void drop() {
    if (controller) controller->Close();
    controller.Reset();
    webview.Reset();
    queued_scripts.clear();  // for a page that is gone
    page_exists = false;
    renewing = false;
    ++generation;
  }

  void show_message(const std::string& why) {
    if (!message) {
      message = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    }
    SetWindowTextW(message, widen(unavailable_text(why)).c_str());
    place_message();
  }

  void place_message() {
    if (!message) return;
    RECT area = bounds.value_or(RECT{});
    if (!bounds) GetClientRect(parent, &area);
    MoveWindow(message, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
  }

  void fail(const std::string& why) {
    if (events.on_failure) events.on_failure(why);
  }

  // Scripts carry the host's events and replies: a page of another origin
  // gets none.
  void execute(const std::string& script) {
    LPWSTR source = nullptr;
    if (FAILED(webview->get_Source(&source)) || !same_origin(options.url, take_string(source))) return;
    run(script);
  }

  void run(const std::string& script) { webview->ExecuteScript(widen(script).c_str(), script_done.Get()); }

  void apply_bounds() {
    RECT area = bounds.value_or(RECT{});
    if (!bounds) GetClientRect(parent, &area);
    controller->put_Bounds(area);
  }

  void browser_exited();
  void renew();
  ComPtr<ICoreWebView2Environment> environment() const;

  // The app's page has its document: what waited for it runs, in order.
  void page_created() {
    page_exists = true;
    auto waiting = std::move(queued_scripts);
    queued_scripts.clear();
    for (const auto& script : waiting) execute(script);
  }

  // The page's process stopped answering (WebView2 says so again every few
  // seconds while it stays so): the view and its process are ended and the
  // page loaded in a new one, unless it keeps hanging. A reload alone would
  // wait on the hung process.
  void hung() {
    if (renewing) return;
    if (end_guard.ended(ProcessEndGuard::Clock::now())) {
      hang_reported = false;
      fail("the page does not answer; loading it again in a new web view");
      renew();
    } else if (!hang_reported) {
      hang_reported = true;
      fail("the page does not answer again; the page is left as it is");
    }
  }

  // Opens the page, once every document script is in place: a document made
  // before a script's completion would start without it.
  Status navigate() {
    if (HRESULT hr = webview->Navigate(widen(options.url).c_str()); FAILED(hr))
      return Err{"the web view could not open " + options.url + ": " + hresult_text(hr)};
    return {};
  }

  void apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(webview->get_Settings(&settings))) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // The menu stays on for the edit items of fields; the handler of
    // ContextMenuRequested removes the rest. A runtime without that event
    // shows no menu at all.
    ComPtr<ICoreWebView2_11> menus;
    settings->put_AreDefaultContextMenusEnabled(SUCCEEDED(query(webview.Get(), menus)));
    ComPtr<ICoreWebView2Settings2> settings2;
    if (options.user_agent && SUCCEEDED(query(settings.Get(), settings2))) settings2->put_UserAgent(widen(*options.user_agent).c_str());
    // F5, Ctrl+R, Ctrl+P, Ctrl+F, Alt+Left and the like: the menus'
    // accelerators and the fields' editing keys still reach the host and the page.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(query(settings.Get(), settings3))) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    ComPtr<ICoreWebView2Settings4> settings4;
    if (SUCCEEDED(query(settings.Get(), settings4))) {
      settings4->put_IsGeneralAutofillEnabled(FALSE);
      settings4->put_IsPasswordAutosaveEnabled(FALSE);
    }
    ComPtr<ICoreWebView2Settings5> settings5;
    if (SUCCEEDED(query(settings.Get(), settings5))) settings5->put_IsPinchZoomEnabled(FALSE);
    // A swipe is the touch form of Alt+Left.
    ComPtr<ICoreWebView2Settings6> settings6;
    if (SUCCEEDED(query(settings.Get(), settings6))) settings6->put_IsSwipeNavigationEnabled(FALSE);
  }

  // The controller has arrived: the view is set up, shown and pointed at its
  // page, and what was asked of it meanwhile is done in order.
  Status attach(ICoreWebView2Controller* made, const std::weak_ptr<ViewState>& self) {
    controller = made;
    if (HRESULT hr = controller->get_CoreWebView2(&webview); FAILED(hr))
      return Err{"the web view could not be made: " + hresult_text(hr)};
    script_done = NOMLARK_CALLBACK(ICoreWebView2ExecuteScriptCompletedHandler,
                                   [](HRESULT, LPCWSTR) { return S_OK; });

    apply_settings();
    if (options.transparent) {
      ComPtr<ICoreWebView2Controller2> controller2;
      if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2,
                                               reinterpret_cast<void**>(controller2.GetAddressOf())))) {
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
      }
    }
    EventRegistrationToken token{};
    webview->add_WebMessageReceived(
        NOMLARK_CALLBACK(ICoreWebView2WebMessageReceivedEventHandler,
                         [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                           auto state = self.lock();
                           if (!state || !state->events.on_message) return S_OK;
                           LPWSTR source = nullptr;
                           LPWSTR json = nullptr;
                           args->get_Source(&source);
                           args->get_WebMessageAsJson(&json);
                           WebMessage message;
                           message.source_url = take_string(source);
                           message.json = take_string(json);
                           message.top_frame = true;  // iframes post on their own frame objects
                           state->events.on_message(std::move(message));
                           return S_OK;
                         })
            .Get(),
        &token);
    // Menu-bar shortcuts (Ctrl+Q, Ctrl+W) while the page has the keyboard.
    controller->add_AcceleratorKeyPressed(
        NOMLARK_CALLBACK(ICoreWebView2AcceleratorKeyPressedEventHandler,
                         [self](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                           auto state = self.lock();
                           COREWEBVIEW2_KEY_EVENT_KIND kind{};
                           UINT key = 0;
                           if (!state || !state->events.on_shortcut || FAILED(args->get_KeyEventKind(&kind)) ||
                               FAILED(args->get_VirtualKey(&key)))
                             return S_OK;
                           if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return S_OK;
                           if (state->events.on_shortcut(key)) args->put_Handled(TRUE);
                           return S_OK;
                         })
            .Get(),
        &token);
    // New browsing contexts (target=_blank, window.open) open nothing.
    webview->add_NewWindowRequested(
        NOMLARK_CALLBACK(ICoreWebView2NewWindowRequestedEventHandler,
                         [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                           args->put_Handled(TRUE);
                           return S_OK;
                         })
            .Get(),
        &token);
    // The page's document exists: scripts sent meanwhile run in it. Before
    // this ExecuteScript would reach the view's previous document.
    webview->add_ContentLoading(
        NOMLARK_CALLBACK(ICoreWebView2ContentLoadingEventHandler,
                         [self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                           auto state = self.lock();
                           LPWSTR source = nullptr;
                           if (!state || !state->webview || FAILED(state->webview->get_Source(&source))) return S_OK;
                           if (same_origin(state->options.url, take_string(source))) state->page_created();
                           return S_OK;
                         })
            .Get(),
        &token);
    // Permissions: the one rule decides, and the user is never asked.
    webview->add_PermissionRequested(
        NOMLARK_CALLBACK(ICoreWebView2PermissionRequestedEventHandler,
                         [self](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                           auto state = self.lock();
                           LPWSTR uri = nullptr;
                           COREWEBVIEW2_PERMISSION_KIND kind{};
                           PermissionAnswer answer = PermissionAnswer::Refuse;
                           if (state && SUCCEEDED(args->get_Uri(&uri)) && SUCCEEDED(args->get_PermissionKind(&kind))) {
                             answer = permission_answer(kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS
                                                            ? PermissionKind::Notifications
                                                            : PermissionKind::Other,
                                                        take_string(uri), state->options.url);
                           }
                           args->put_State(answer == PermissionAnswer::Grant ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                                             : COREWEBVIEW2_PERMISSION_STATE_DENY);
                           return S_OK;
                         })
            .Get(),
        &token);
    // A download a page starts is refused before anything is written, and
    // the browser's download bubble stays shut.
    if (ComPtr<ICoreWebView2_4> webview4; SUCCEEDED(query(webview.Get(), webview4))) {
      webview4->add_DownloadStarting(
          NOMLARK_CALLBACK(ICoreWebView2DownloadStartingEventHandler,
                           [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                             args->put_Cancel(TRUE);
                             args->put_Handled(TRUE);
                             return S_OK;
                           })
              .Get(),
          &token);
    }
    // In an editable field the edit items only, in the app's language;
    // elsewhere no menu.
    if (ComPtr<ICoreWebView2_11> webview11; SUCCEEDED(query(webview.Get(), webview11))) {
      webview11->add_ContextMenuRequested(
          NOMLARK_CALLBACK(ICoreWebView2ContextMenuRequestedEventHandler,
                           [self](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                             show_context_menu(self, args);
                             return S_OK;
                           })
              .Get(),
          &token);
    }
    // The view stays on its origin (NavigationStarting is the top frame's
    // alone); the handler hears where the page wanted to go.
    webview->add_NavigationStarting(
        NOMLARK_CALLBACK(ICoreWebView2NavigationStartingEventHandler,
                         [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                           auto state = self.lock();
                           LPWSTR uri = nullptr;
                           if (!state || FAILED(args->get_Uri(&uri))) return S_OK;
                           const std::string target = take_string(uri);
                           if (same_origin(state->options.url, target)) return S_OK;
                           args->put_Cancel(TRUE);
                           if (state->events.on_navigation_refused) state->events.on_navigation_refused(target);
                           return S_OK;
                         })
            .Get(),
        &token);
    // Other processes (GPU, utilities, iframes' renderers) come back by
    // themselves; these two take the page with them.
    webview->add_ProcessFailed(
        NOMLARK_CALLBACK(ICoreWebView2ProcessFailedEventHandler,
                         [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                           auto state = self.lock();
                           COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                           if (!state || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                           if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                             state->fail("the web view's browser process ended; making the web views again");
                             state->browser_exited();
                           } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                             state->hung();
                           } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
                             // The page would stay an error page: load it again
                             // in a new process, unless it keeps ending it.
                             if (state->end_guard.ended(ProcessEndGuard::Clock::now())) {
                               state->fail("the page's process ended; reloading the page");
                               state->webview->Reload();
                             } else {
                               state->fail("the page's process ended again; the page is left as it is");
                             }
                           }
                           return S_OK;
                         })
            .Get(),
        &token);

    apply_bounds();
    controller->put_IsVisible(visible);
    if (focus_wanted) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    tries = 0;
    if (options.init_scripts.empty()) return navigate();
    // Document scripts run in every frame, iframes too; the page is opened
    // once the last of them is in place.
    auto pending = std::make_shared<std::size_t>(options.init_scripts.size());
    for (const auto& script : options.init_scripts) {
      const HRESULT hr = webview->AddScriptToExecuteOnDocumentCreated(
          widen(top_frame_script(script)).c_str(),
          NOMLARK_CALLBACK(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                           [self, pending, made_as = generation](HRESULT result, LPCWSTR) {
                             auto state = self.lock();
                             if (!state || state->generation != made_as || *pending == 0) return S_OK;
                             Status opened = FAILED(result)
                                                 ? Status(Err{"the page's scripts could not be added: " + hresult_text(result)})
                                                 : --*pending == 0 ? state->navigate() : Status{};
                             if (!opened) {
                               *pending = 0;
                               open_failed(state, opened.error());
                             }
                             return S_OK;
                           })
              .Get());
      if (FAILED(hr)) return Err{"the page's scripts could not be added: " + hresult_text(hr)};
    }
    return {};
  }
};

class WebView2View final : public WebView {
 public:
  explicit WebView2View(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}
  ~WebView2View() override {
    state_->drop();
    if (state_->message) DestroyWindow(state_->message);
  }
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  void set_bounds(RECT bounds) override {
    state_->bounds = bounds;
    if (state_->controller) state_->apply_bounds();
    state_->place_message();
  }
  void set_visible(bool visible) override {
    // WebView2 does not notice a hidden or minimized window by itself: the
    // page would stay "visible" and keep drawing.
    if (state_->visible == visible) return;
    state_->visible = visible;
    if (state_->controller) state_->controller->put_IsVisible(visible);
  }
  void run_script(const std::string& script) override {
    if (state_->page_exists) state_->execute(script);
    else state_->queued_scripts.push_back(script);
  }
  void focus() override {
    if (state_->controller) state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    else state_->focus_wanted = true;
  }
  void edit(EditCommand command) override { run_edit(state_, command); }
  void parent_moved() override {
    if (state_->controller) state_->controller->NotifyParentWindowPositionChanged();
  }

 private:
  std::shared_ptr<ViewState> state_;
};

using CreateEnvironment = decltype(&CreateCoreWebView2EnvironmentWithOptions);
using AvailableVersion = decltype(&GetAvailableCoreWebView2BrowserVersionString);

LRESULT CALLBACK timer_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The browser environment that the views share, made again when it fails to
// start or its browser process ends: views asked for meanwhile wait for it.
struct Runtime : std::enable_shared_from_this<Runtime> {
  CreateEnvironment create_environment = nullptr;
  std::filesystem::path data_dir;
  ComPtr<ICoreWebView2Environment> environment;
  std::optional<std::string> failure;  // the tries are over
  int tries = 0;                       // of the environment, since it was last made
  ProcessEndGuard browser_ends;
  std::vector<std::weak_ptr<ViewState>> views;
  HWND timers = nullptr;  // a message window whose timers wait between tries
  std::map<UINT_PTR, std::function<void()>> waiting;
  UINT_PTR next_timer = 0;

  ~Runtime() {
    if (timers) DestroyWindow(timers);
  }

  std::vector<std::shared_ptr<ViewState>> live_views() {
    std::erase_if(views, [](const auto& view) { return view.expired(); });
    std::vector<std::shared_ptr<ViewState>> live;
    for (const auto& view : views) live.push_back(view.lock());
    return live;
  }

  // Runs `work` from the loop after `delay_ms`.
  void later(UINT delay_ms, std::function<void()> work) {
    if (!timers) {
      static const ATOM timer_class = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = timer_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"NomlarkWebViewTimers";
        return RegisterClassExW(&window_class);
      }();
      timers = CreateWindowExW(0, MAKEINTATOM(timer_class), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
      SetWindowLongPtrW(timers, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    const UINT_PTR id = ++next_timer;
    waiting.emplace(id, std::move(work));
    SetTimer(timers, id, delay_ms, nullptr);
  }

  void fire(UINT_PTR id) {
    KillTimer(timers, id);
    auto it = waiting.find(id);
    if (it == waiting.end()) return;
    auto work = std::move(it->second);
    waiting.erase(it);
    work();
  }

  Status start() {
    ++tries;
    std::weak_ptr<Runtime> self = weak_from_this();
    const HRESULT hr = create_environment(
        nullptr, data_dir.c_str(), nullptr,
        NOMLARK_CALLBACK(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                         [self](HRESULT result, ICoreWebView2Environment* made) {
                           if (auto runtime = self.lock()) runtime->environment_made(result, made);
                           return S_OK;
                         })
            .Get());
    if (FAILED(hr)) return Err{"the web view environment could not be made: " + hresult_text(hr)};
    return {};
  }

  // Tries again after a short wait, or gives up with `why` once the tries are over.
  void start_again(const std::string& why) {
    if (tries >= kMaxTries) return give_up(why);
    std::weak_ptr<Runtime> self = weak_from_this();
    later(kRetryDelayMs[tries - 1], [self] {
      auto runtime = self.lock();
      if (!runtime) return;
      if (auto started = runtime->start(); !started) runtime->start_again(started.error());
    });
  }

  void give_up(const std::string& why) {
    failure = why;
    for (const auto& view : live_views()) {
      view->fail(why);
      view->show_message(why);
    }
  }

  void environment_made(HRESULT result, ICoreWebView2Environment* made) {
    if (FAILED(result) || !made) return start_again("the web view environment could not be made: " + hresult_text(result));
    environment = made;
    tries = 0;
    for (const auto& view : live_views()) make_controller(view);
  }

  void make_controller(const std::shared_ptr<ViewState>& state) {
    ++state->tries;
    std::weak_ptr<ViewState> view = state;
    std::weak_ptr<Runtime> self = weak_from_this();
    ComPtr<ICoreWebView2Environment> from = environment;
    const HRESULT hr = environment->CreateCoreWebView2Controller(
        state->parent,
        NOMLARK_CALLBACK(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                         [view, self, from](HRESULT result, ICoreWebView2Controller* controller) {
                           auto state = view.lock();
                           auto runtime = self.lock();
                           // Its view went away, or the environment did meanwhile.
                           if (!state || !runtime || runtime->environment.Get() != from.Get()) {
                             if (controller) controller->Close();
                             return S_OK;
                           }
                           if (FAILED(result) || !controller) {
                             runtime->controller_failed(state, "the web view could not be made: " + hresult_text(result));
                             return S_OK;
                           }
                           if (auto attached = state->attach(controller, view); !attached) {
                             state->drop();
                             runtime->controller_failed(state, attached.error());
                           }
                           return S_OK;
                         })
            .Get());
    if (FAILED(hr)) controller_failed(state, "the web view could not be made: " + hresult_text(hr));
  }

  void controller_failed(const std::shared_ptr<ViewState>& state, const std::string& why) {
    state->fail(why);
    if (state->tries >= kMaxTries) return state->show_message(why);
    std::weak_ptr<ViewState> view = state;
    std::weak_ptr<Runtime> self = weak_from_this();
    later(kRetryDelayMs[state->tries - 1], [view, self] {
      auto state = view.lock();
      auto runtime = self.lock();
      if (state && runtime && runtime->environment && !state->controller) runtime->make_controller(state);
    });
  }

  // The view's controller is closed, which ends its page, and a new one made:
  // later, from the loop, not inside the controller's own event.
  void renew(ViewState& view) {
    for (const auto& live : live_views()) {
      if (live.get() != &view) continue;
      live->renewing = true;
      std::weak_ptr<ViewState> weak = live;
      std::weak_ptr<Runtime> self = weak_from_this();
      later(0, [weak, self, made_as = live->generation] {
        auto state = weak.lock();
        auto runtime = self.lock();
        if (!state || !runtime || state->generation != made_as) return;
        if (GetForegroundWindow() == state->parent) state->focus_wanted = true;
        state->drop();
        state->tries = 0;
        if (runtime->environment) runtime->make_controller(state);
      });
    }
  }

  // Every view of the environment is gone with its browser process: a new
  // environment, and every view made and its page loaded again.
  void browser_exited() {
    if (!environment) return;  // already under way, from another view's event
    environment.Reset();
    for (const auto& view : live_views()) {
      if (GetForegroundWindow() == view->parent) view->focus_wanted = true;
      view->drop();
      view->tries = 0;
    }
    if (!browser_ends.ended(ProcessEndGuard::Clock::now())) {
      return give_up("the web view's browser process keeps ending");
    }
    tries = 0;
    if (auto started = start(); !started) start_again(started.error());
  }

  Result<std::unique_ptr<WebView>> make_view(HWND parent, const WebViewOptions& options, WebViewEvents events) {
    if (failure) return Err{*failure};
    auto state = std::make_shared<ViewState>();
    state->runtime = weak_from_this();
    state->parent = parent;
    state->options = options;
    state->events = std::move(events);
    views.push_back(state);
    if (environment) make_controller(state);
    return std::unique_ptr<WebView>(std::make_unique<WebView2View>(std::move(state)));
  }
};

LRESULT CALLBACK timer_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER) {
    if (auto* runtime = reinterpret_cast<Runtime*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) runtime->fire(wp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void ViewState::browser_exited() {
  if (auto shared = runtime.lock()) shared->browser_exited();
}

void ViewState::renew() {
  if (auto shared = runtime.lock()) shared->renew(*this);
}

ComPtr<ICoreWebView2Environment> ViewState::environment() const {
  auto shared = runtime.lock();
  return shared ? shared->environment : nullptr;
}

void run_edit(const std::shared_ptr<ViewState>& state, EditCommand command) {
  if (!state->webview) return;
  state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  // The key goes up once it has gone down: DevTools calls that are not
  // awaited may be handled in any order.
  std::weak_ptr<ViewState> self = state;
  state->webview->CallDevToolsProtocolMethod(
      L"Input.dispatchKeyEvent", widen(edit_key_event(command, true)).c_str(),
      NOMLARK_CALLBACK(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler,
                       [self, command, made_as = state->generation](HRESULT, LPCWSTR) {
                         auto state = self.lock();
                         if (!state || !state->webview || state->generation != made_as) return S_OK;
                         state->webview->CallDevToolsProtocolMethod(
                             L"Input.dispatchKeyEvent", widen(edit_key_event(command, false)).c_str(), nullptr);
                         return S_OK;
                       })
          .Get());
}

// The browser's items cannot take other texts: each edit item the app has a
// text for is replaced by an item of the host's with that text, which
// presses the item's keys as the app menu's item does.
void show_context_menu(const std::weak_ptr<ViewState>& self, ICoreWebView2ContextMenuRequestedEventArgs* args) {
  auto state = self.lock();
  ComPtr<ICoreWebView2ContextMenuTarget> target;
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  BOOL editable = FALSE;
  UINT32 count = 0;
  if (!state || FAILED(args->get_ContextMenuTarget(&target)) || FAILED(target->get_IsEditable(&editable)) ||
      FAILED(args->get_MenuItems(&items)) || FAILED(items->get_Count(&count))) {
    args->put_Handled(TRUE);
    return;
  }
  std::vector<EngineItem> offered(count, EngineItem::Other);
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    LPWSTR name = nullptr;
    if (SUCCEEDED(items->GetValueAtIndex(i, &item)) && SUCCEEDED(item->get_Name(&name))) {
      offered[i] = menu_item_kind(take_string(name));
    }
  }
  const EditLabels labels = state->events.field_menu_labels ? state->events.field_menu_labels() : EditLabels{};
  const auto kept = page_context_menu(editable, offered, labels);
  // No menu, not an empty one.
  if (kept.empty()) {
    args->put_Handled(TRUE);
    return;
  }
  ComPtr<ICoreWebView2Environment9> environment9;
  if (auto environment = state->environment()) query(environment.Get(), environment9);
  // From the last item back, so that the indices still to come stay put.
  std::size_t next = kept.size();
  for (UINT32 i = count; i-- > 0;) {
    if (next == 0 || kept[next - 1].index != i) {
      items->RemoveValueAtIndex(i);
      continue;
    }
    const KeptItem& item = kept[--next];
    const auto command = edit_command(offered[i]);
    if (!item.label || !command || !environment9) continue;  // the browser's own item stays
    ComPtr<ICoreWebView2ContextMenuItem> own;
    if (FAILED(environment9->CreateContextMenuItem(widen(*item.label).c_str(), nullptr,
                                                   COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND, &own))) {
      continue;
    }
    EventRegistrationToken token{};
    own->add_CustomItemSelected(
        NOMLARK_CALLBACK(ICoreWebView2CustomItemSelectedEventHandler,
                         [self, command = *command](ICoreWebView2ContextMenuItem*, IUnknown*) {
                           if (auto state = self.lock()) run_edit(state, command);
                           return S_OK;
                         })
            .Get(),
        &token);
    // Put in before the browser's goes, so that a refusal leaves the browser's.
    if (SUCCEEDED(items->InsertValueAtIndex(i, own.Get()))) items->RemoveValueAtIndex(i + 1);
  }
}

void open_failed(const std::shared_ptr<ViewState>& state, const std::string& why) {
  state->drop();
  if (auto runtime = state->runtime.lock()) runtime->controller_failed(state, why);
}

class WebView2Factory final : public WebViewFactory {
 public:
  explicit WebView2Factory(bool owns_com) : owns_com_(owns_com) {}
  ~WebView2Factory() override {
    runtime_.reset();
    if (owns_com_) CoUninitialize();
  }
  WebView2Factory(const WebView2Factory&) = delete;
  WebView2Factory& operator=(const WebView2Factory&) = delete;

  Status start(CreateEnvironment create_environment, const std::filesystem::path& data_dir) {
    runtime_->create_environment = create_environment;
    runtime_->data_dir = data_dir;
    return runtime_->start();
  }

  Result<std::unique_ptr<WebView>> create(HWND parent, const WebViewOptions& options, WebViewEvents events) override {
    return runtime_->make_view(parent, options, std::move(events));
  }

 private:
  bool owns_com_;
  std::shared_ptr<Runtime> runtime_ = std::make_shared<Runtime>();
};

std::optional<std::filesystem::path> local_data_dir() {
  PWSTR dir = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &dir);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(hr) && dir && *dir) path = std::filesystem::path(dir);
  CoTaskMemFree(dir);
  return path;
}

std::optional<std::filesystem::path> executable_dir() {
  auto exe = running_executable();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

template <class Function>
Function entry_point(HMODULE module, const char* name) {
  // Through the generic function pointer type, which converts to any other.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

Result<std::unique_ptr<WebViewFactory>> make_webview2_factory(const std::string& identifier) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Err{"web views need a single-threaded COM apartment: " + hresult_text(com)};
  // Its destructor balances the initialisation from here on.
  auto factory = std::make_unique<WebView2Factory>(true);

  const auto dir = executable_dir();
  if (!dir) return Err{"the executable's folder is unknown"};
  // Loaded for the life of the process: WebView2 calls back into it.
  HMODULE loader = LoadLibraryW((*dir / L"WebView2Loader.dll").c_str());
  if (!loader) return Err{"WebView2Loader.dll is missing beside the executable: reinstall the app"};
  const auto create_environment = entry_point<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions");
  const auto available_version = entry_point<AvailableVersion>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!create_environment || !available_version) return Err{"WebView2Loader.dll beside the executable is damaged: reinstall the app"};

  LPWSTR version = nullptr;
  const HRESULT found = available_version(nullptr, &version);
  const std::string runtime = take_string(version);
  if (FAILED(found) || runtime.empty()) return Err{kMissingRuntimeMessage};

  const auto local = local_data_dir();
  if (!local) return Err{"the local application-data folder is unknown"};
  if (auto started = factory->start(create_environment, *local / widen(identifier)); !started) return started.err();
  return std::unique_ptr<WebViewFactory>(std::move(factory));
}

}  // namespace nomlark::platform
